import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ClipRecord } from "../db";
import ClipCard from "./ClipCard";
import ClipDetail from "./ClipDetail";
import { CARD_HEAD_LENGTH, lineBlocks, TEXT_PIECE_LENGTH, textHead, textPieces } from "./textPieces";

const clip = (text: string): ClipRecord => ({ id: 1, text, url: "", time: "t", classification: "未整理", categories: [], remark: "" });

describe("text pieces", () => {
  it.each([
    ["short", "abc", 4, ["abc"], [["abc"]]],
    ["exactly one piece", "abcd", 4, ["abcd"], [["abcd"]]],
    ["cut after a line break near the end", "ab\ncdefg", 4, ["ab\n", "cdef", "g"], [["ab\n"], ["cdef", "g"]]],
    ["cut at the length without a break near", "abcdefghij", 4, ["abcd", "efgh", "ij"], [["abcd", "efgh", "ij"]]],
    ["a line that ends a piece and one that spans two", "abc\ndefgh\ni", 4, ["abc\n", "defg", "h\ni"], [["abc\n"], ["defg", "h\ni"]]],
    ["never half a character", "abc😀def", 4, ["abc", "😀de", "f"], [["abc", "😀de", "f"]]],
    ["empty", "", 4, [""], [[""]]],
  ])("%s, in blocks of whole lines", (_, text, length, pieces, blocks) => {
    expect(textPieces(text, length)).toEqual(pieces);
    expect(pieces.join("")).toBe(text);
    expect(pieces.every((piece) => piece.length <= length)).toBe(true);
    expect(lineBlocks(pieces)).toEqual(blocks);
  });

  it.each([
    ["short", "ab", 3, "ab"],
    ["long", "abcdef", 3, "abc"],
    ["at a pair", "ab😀c", 3, "ab"],
  ])("a head of %s text", (_, text, length, head) => {
    expect(textHead(text, length)).toBe(head);
  });
});

describe("a long clip", () => {
  const long = ("二行目まで読む長い文章😀 ".repeat(20) + "\r\n").repeat(1_000);

  it("gives its card only a bounded head of the text", () => {
    render(<ClipCard clip={clip(long)} selected={false} onSelect={() => undefined} />);
    const shown = screen.getByTestId("clip-card").querySelector("p")!.textContent!;
    expect(shown.length).toBeLessThanOrEqual(CARD_HEAD_LENGTH);
    expect(long.replace(/\r\n/g, "\n").startsWith(shown)).toBe(true);
  });

  it("is drawn in the detail card piece by piece until all of it stands there", async () => {
    render(<ClipDetail clip={clip(long)} onOpenEdit={() => undefined} />);
    const box = screen.getByTestId("clip-detail-text");
    expect(box.textContent!.length).toBeLessThanOrEqual(TEXT_PIECE_LENGTH);
    await waitFor(() => expect(box.textContent).toBe(long.replace(/\r\n/g, "\n")), { timeout: 15_000 });
  }, 20_000);

  it("starts again from the first piece when another clip is shown", async () => {
    const { rerender } = render(<ClipDetail clip={clip(long)} onOpenEdit={() => undefined} />);
    rerender(<ClipDetail clip={{ ...clip("short one"), id: 2 }} onOpenEdit={() => undefined} />);
    expect(screen.getByTestId("clip-detail-text").textContent).toBe("short one");
  });
});
