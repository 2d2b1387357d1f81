import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../bridge/testing/fakeHost";
import type { ClipRecord } from "../db";
import ClipBrowser from "./ClipBrowser";
import { ClipList } from "./clipList";
import { normalizeLineBreaks } from "./normalizeLineBreaks";

// The browser calls nothing on the host; the fake fails the test if it does.
installFakeHost();

const clip = (over: Partial<ClipRecord>): ClipRecord => ({
  text: "text", url: "", time: "t", classification: "未整理", categories: [], remark: "", ...over,
});

function renderBrowser(clips: ClipRecord[], selectedClip: ClipRecord | null = null) {
  const setSelectedClip = vi.fn();
  const onOpenEdit = vi.fn();
  const view = render(<ClipBrowser clips={ClipList.of(clips)} selectedClip={selectedClip} listLoad="listed" setSelectedClip={setSelectedClip} onOpenEdit={onOpenEdit} />);
  return { ...view, setSelectedClip, onOpenEdit };
}

const cardText = (card: Element) => card.querySelector("p")?.textContent;
const cardTexts = () => screen.queryAllByTestId("clip-card").map(cardText);
const markedCards = () => screen.queryAllByTestId("clip-card").filter((card) => card.getAttribute("aria-current")).map(cardText);

describe("tabs", () => {
  const clips = [
    clip({ id: 1, text: "plain", classification: "未整理" }),
    clip({ id: 2, text: "empty", classification: "" }),
    clip({ id: 3, text: "missing", classification: undefined as unknown as string }),
    clip({ id: 4, text: "padded", classification: "\u3000整理済み \n" }),
    clip({ id: 5, text: "archived", classification: "アーカイブ済み" }),
    clip({ id: 6, text: "legacy", classification: "その他" }),
    clip({ id: 7, text: "organized", classification: "整理済み" }),
  ];

  it.each([
    ["未整理", ["plain", "empty", "missing"]],
    ["整理済み", ["padded", "organized"]],
    ["アーカイブ済み", ["archived"]],
  ])("%s lists its clips in list order", async (tab, texts) => {
    renderBrowser(clips);
    await userEvent.click(screen.getByRole("tab", { name: tab }));
    expect(screen.getByRole("tab", { name: tab })).toHaveAttribute("aria-selected", "true");
    expect(cardTexts()).toEqual(texts);
    expect(screen.getByText(`${texts.length} 件のクリップ`)).toBeInTheDocument();
  });

  it("starts on 未整理, shows badges as stored and none for an empty status", async () => {
    renderBrowser(clips);
    expect(screen.getByRole("tab", { name: "未整理" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getAllByText("未整理", { selector: "span" })).toHaveLength(1);
    await userEvent.click(screen.getByRole("tab", { name: "整理済み" }));
    const badges = screen.getAllByTestId("clip-card").map((card) => card.querySelector("span + span")?.textContent);
    expect(badges).toEqual(["\u3000整理済み \n", "整理済み"]);
  });

  it("with no clips shows the empty views", () => {
    renderBrowser([]);
    expect(screen.getByText("0 件のクリップ")).toBeInTheDocument();
    expect(screen.getByText("データがありません。")).toBeInTheDocument();
    expect(screen.getByText("📖")).toBeInTheDocument();
    expect(screen.getByText("左側のリストから項目を選択してください")).toBeInTheDocument();
    expect(screen.getByText("クリップの本文、カテゴリ、URL をここに表示します。")).toBeInTheDocument();
  });
});

describe("selection mark", () => {
  const stored = [clip({ id: 1, text: "same", time: "t" }), clip({ id: 2, text: "same", time: "t" })];
  const unstored = [clip({ text: "a", time: "t1" }), clip({ text: "b", time: "t1" }), clip({ text: "a", time: "t2" })];

  it.each([
    ["by id among equal text and time", stored, stored[1], ["same"], 1],
    ["by time and text without id", unstored, clip({ text: "a", time: "t1" }), ["a"], 1],
    ["none while nothing is selected", unstored, null, [], 0],
    ["none when the selected clip is in no tab", stored, clip({ id: 9, classification: "その他" }), [], 0],
  ] as const)("%s", (_name, clips, selected, marked, count) => {
    renderBrowser([...clips], selected);
    expect(markedCards()).toEqual(marked);
    expect(markedCards()).toHaveLength(count);
  });

  it("a click selects the card's clip and the tab never changes the selection", async () => {
    const { setSelectedClip } = renderBrowser(stored, stored[0]);
    await userEvent.click(screen.getAllByText("same", { selector: "p" })[1]);
    expect(setSelectedClip).toHaveBeenCalledWith(stored[1]);
    await userEvent.click(screen.getByRole("tab", { name: "整理済み" }));
    expect(setSelectedClip).toHaveBeenCalledTimes(1);
    expect(screen.getByText("⏰ 登録時間：t")).toBeInTheDocument();
  });
});

describe("detail card", () => {
  it("shows time, names in order, text, remark as stored and the source link; edit asks for the editor", async () => {
    const selected = clip({
      id: 1, text: "line1\\nline2", time: "2026/1/2 3:04:05", categories: ["b", "a", "b"], remark: "keep\\n as typed", url: "https://example.org/x",
    });
    const { onOpenEdit } = renderBrowser([selected], selected);
    expect(screen.getByText("⏰ 登録時間：2026/1/2 3:04:05")).toBeInTheDocument();
    const names = screen.getByText("📚 分類：").parentElement!;
    expect([...names.children].slice(1).map((chip) => chip.textContent)).toEqual(["b", "a", "b"]);
    expect(screen.getAllByText("line1\nline2", { normalizer: (s) => s })).toHaveLength(2);
    expect(screen.getByText("keep\\n as typed")).toBeInTheDocument();
    const link = screen.getByRole("link", { name: "https://example.org/x" });
    expect(link).toHaveAttribute("href", "https://example.org/x");
    expect(link).toHaveAttribute("target", "_blank");
    expect(link).toHaveAttribute("rel", "noreferrer");
    await userEvent.click(screen.getByRole("button", { name: "✏️ 編集" }));
    expect(onOpenEdit).toHaveBeenCalledTimes(1);
  });

  it("leaves out the names row, remark box and source box when they are empty", () => {
    const selected = clip({ id: 1, remark: null });
    renderBrowser([selected], selected);
    expect(screen.queryByText("📚 分類：")).not.toBeInTheDocument();
    expect(screen.queryByText("📝 備考")).not.toBeInTheDocument();
    expect(screen.queryByText("🔗 出典URL")).not.toBeInTheDocument();
  });

  it("shows markup as plain text and gives a script address no link target", () => {
    const selected = clip({
      id: 1, text: "<b>bold</b><img src=x onerror=alert(1)>", categories: ["<i>n</i>"], remark: "<script>x</script>", url: "javascript:alert(1)",
    });
    renderBrowser([selected], selected);
    expect(document.querySelector("b, img, i, script")).toBeNull();
    expect(screen.getByText("<i>n</i>")).toBeInTheDocument();
    const source = within(screen.getByText("🔗 出典URL").parentElement!).getByText("javascript:alert(1)");
    expect(source.tagName).toBe("A");
    expect(source).not.toHaveAttribute("href");
  });

  it.each([" JaVaScRiPt:alert(1)", "java\tscript:alert(1)", "data:text/html,<script>alert(1)</script>", "vbscript:x", "relative/path"])(
    "gives %j no link target",
    (url) => {
      const selected = clip({ id: 1, url });
      renderBrowser([selected], selected);
      expect(document.querySelector("a")).not.toHaveAttribute("href");
    },
  );

  it.each(["http://a.example/", "mailto:a@example.org", "tel:+81-3-0000-0000"])("links %s", (url) => {
    const selected = clip({ id: 1, url });
    renderBrowser([selected], selected);
    expect(document.querySelector("a")).toHaveAttribute("href", url);
  });

  it("shows bidirectional controls in the link text as escapes and links the address as it is", () => {
    const url = "https://a.example/\u202Etxt.exe?\u2066x\u2069\u202A\u202B\u202C\u202D\u2067\u2068";
    const selected = clip({ id: 1, url });
    renderBrowser([selected], selected);
    const link = document.querySelector("a")!;
    expect(link.textContent).toBe(
      "https://a.example/<U+202E>txt.exe?<U+2066>x<U+2069><U+202A><U+202B><U+202C><U+202D><U+2067><U+2068>",
    );
    expect(link).toHaveAttribute("href", url);
  });
});

describe("normalizeLineBreaks", () => {
  it.each([
    ["a\r\nb", "a\nb"],
    ["a\rb", "a\nb"],
    ["a\r\r\nb", "a\n\nb"],
    ["a\\nb", "a\nb"],
    ["a<br>b<BR/>c<br />d<Br\t/>e", "a\nb\nc\nd\ne"],
    ["a\\tb<p>c</p>&lt;br&gt;", "a\\tb<p>c</p>&lt;br&gt;"],
    ["<br/ >", "<br/ >"],
  ])("%j → %j", (input, output) => {
    expect(normalizeLineBreaks(input)).toBe(output);
  });
});
