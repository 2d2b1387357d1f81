import { describe, expect, it } from "vitest";
import type { ClipRecord } from "../db";
import { ClipIndex, type ClipList } from "./clipList";
import { STATUS_TABS, type StatusTabKey } from "./statusTabs";

const clip = (over: Partial<ClipRecord>): ClipRecord => ({
  text: "text", url: "", time: "t", classification: "未整理", categories: [], remark: "", ...over,
});

const texts = (list: ClipList, tab?: StatusTabKey) => {
  const column = tab ? list.tab(tab) : list.all;
  return Array.from({ length: column.length }, (_, i) => column.at(i).text);
};

// What the tabs showed when each was a filter of the whole list.
const filtered = (index: ClipIndex) =>
  Object.fromEntries(
    STATUS_TABS.map((tab) => [tab.key, index.toArray().filter((c) => (c.classification || "未整理").trim() === tab.label).map((c) => c.text)]),
  );
const byTab = (list: ClipList) => Object.fromEntries(STATUS_TABS.map((tab) => [tab.key, texts(list, tab.key)]));

describe("the clip index", () => {
  const stored = [
    clip({ id: 4, text: "d", classification: "アーカイブ済み" }),
    clip({ id: 3, text: "c", classification: "その他" }),
    clip({ id: 2, text: "b", classification: " 整理済み\n" }),
    clip({ id: 1, text: "a", classification: "" }),
  ];

  it("lists each tab's clips newest first, as a filter of the whole list did", () => {
    const index = ClipIndex.of(stored);
    expect(texts(index.list())).toEqual(["d", "c", "b", "a"]);
    expect(byTab(index.list())).toEqual({ unorganized: ["a"], organized: ["b"], archived: ["d"] });
    expect(byTab(index.list())).toEqual(filtered(index));
  });

  it("puts arrivals in front of the list and of their tab, while a list handed out earlier reads as it was", () => {
    const index = ClipIndex.of(stored);
    const first = index.list();
    index.add(clip({ id: 5, text: "e" }));
    index.add(clip({ text: "unstored", time: "t6" }));
    const second = index.list();
    index.add(clip({ id: 7, text: "g", classification: "整理済み" }));
    const third = index.list();
    expect(texts(third)).toEqual(["g", "unstored", "e", "d", "c", "b", "a"]);
    expect(byTab(third)).toEqual(filtered(index));
    expect(texts(first)).toEqual(["d", "c", "b", "a"]);
    expect(byTab(first)).toEqual({ unorganized: ["a"], organized: ["b"], archived: ["d"] });
    expect(byTab(second)).toEqual({ unorganized: ["unstored", "e", "a"], organized: ["b"], archived: ["d"] });
    expect(index.find(clip({ id: 5 }))?.text).toBe("e");
    expect(index.find(clip({ text: "unstored", time: "t6" }))?.time).toBe("t6");
    expect(index.find(clip({ id: 99 }))).toBeUndefined();
  });

  it("moves an edited clip to its new tab in its place", () => {
    const index = ClipIndex.of(stored);
    index.add(clip({ id: 5, text: "e" }));
    const edited = ClipIndex.of(index.toArray().map((c) => (c.id === 2 ? { ...c, text: "b2", classification: "未整理" } : c)));
    expect(byTab(edited.list())).toEqual({ unorganized: ["e", "b2", "a"], organized: [], archived: ["d"] });
    expect(edited.find(clip({ id: 2 }))?.text).toBe("b2");
    expect(byTab(index.list())).toEqual({ unorganized: ["e", "a"], organized: ["b"], archived: ["d"] });
  });
});
