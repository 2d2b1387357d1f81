import { describe, expect, it } from "vitest";
import type { ClipRecord } from "../db";
import { ClipList } from "./clipList";
import { STATUS_TABS, type StatusTabKey } from "./statusTabs";

const clip = (over: Partial<ClipRecord>): ClipRecord => ({
  text: "text", url: "", time: "t", classification: "未整理", categories: [], remark: "", ...over,
});

const texts = (list: ClipList, tab?: StatusTabKey) => {
  const column = tab ? list.tab(tab) : list.all;
  return Array.from({ length: column.length }, (_, i) => column.at(i).text);
};

// What the tabs showed when each was a filter of the whole list.
const filtered = (list: ClipList) =>
  Object.fromEntries(
    STATUS_TABS.map((tab) => [tab.key, list.toArray().filter((c) => (c.classification || "未整理").trim() === tab.label).map((c) => c.text)]),
  );
const byTab = (list: ClipList) => Object.fromEntries(STATUS_TABS.map((tab) => [tab.key, texts(list, tab.key)]));

describe("the clip list", () => {
  const stored = [
    clip({ id: 4, text: "d", classification: "アーカイブ済み" }),
    clip({ id: 3, text: "c", classification: "その他" }),
    clip({ id: 2, text: "b", classification: " 整理済み\n" }),
    clip({ id: 1, text: "a", classification: "" }),
  ];

  it("lists each tab's clips newest first, as a filter of the whole list did", () => {
    const list = ClipList.of(stored);
    expect(texts(list)).toEqual(["d", "c", "b", "a"]);
    expect(byTab(list)).toEqual({ unorganized: ["a"], organized: ["b"], archived: ["d"] });
    expect(byTab(list)).toEqual(filtered(list));
  });

  it("puts arrivals in front of the list and of their tab, and an earlier list reads as it was", () => {
    const first = ClipList.of(stored);
    const second = first.with([clip({ id: 5, text: "e" }), clip({ text: "unstored", time: "t6" })]);
    const third = second.with([clip({ id: 7, text: "g", classification: "整理済み" })]);
    expect(texts(third)).toEqual(["g", "unstored", "e", "d", "c", "b", "a"]);
    expect(byTab(third)).toEqual(filtered(third));
    expect(texts(first)).toEqual(["d", "c", "b", "a"]);
    expect(byTab(second)).toEqual(filtered(second));
    expect(third.find(clip({ id: 5 }))?.text).toBe("e");
    expect(third.find(clip({ text: "unstored", time: "t6" }))?.time).toBe("t6");
    expect(third.find(clip({ id: 99 }))).toBeUndefined();
  });

  it("keeps two lists made from the same one apart", () => {
    const base = ClipList.of(stored);
    const one = base.with([clip({ id: 5, text: "one" })]);
    const other = base.with([clip({ id: 6, text: "other", classification: "アーカイブ済み" })]);
    expect(texts(one)).toEqual(["one", "d", "c", "b", "a"]);
    expect(texts(other)).toEqual(["other", "d", "c", "b", "a"]);
    expect(byTab(one)).toEqual(filtered(one));
    expect(byTab(other)).toEqual(filtered(other));
    expect(other.find(clip({ id: 5 }))).toBeUndefined();
  });

  it("moves an edited clip to its new tab in its place", () => {
    const list = ClipList.of(stored).with([clip({ id: 5, text: "e" })]);
    const edited = ClipList.of(list.toArray().map((c) => (c.id === 2 ? { ...c, text: "b2", classification: "未整理" } : c)));
    expect(byTab(edited)).toEqual({ unorganized: ["e", "b2", "a"], organized: [], archived: ["d"] });
    expect(edited.find(clip({ id: 2 }))?.text).toBe("b2");
  });
});
