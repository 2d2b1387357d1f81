// A card shows two lines of its clip, so it is given only this much of the text: more than two
// lines hold in the widest window, and a long clip costs no more to draw than a short one.
export const CARD_HEAD_LENGTH = 1000;

// The detail card lays a long text out in pieces of about this many characters, one after
// another, so the page keeps answering while it does.
export const TEXT_PIECE_LENGTH = 16_384;

// Whether `index` falls between the two halves of a surrogate pair.
function splitsPair(text: string, index: number): boolean {
  const before = text.charCodeAt(index - 1);
  return before >= 0xd800 && before <= 0xdbff;
}

// The first `length` characters of `text`, never half a character.
export function textHead(text: string, length: number): string {
  if (text.length <= length) return text;
  return text.slice(0, splitsPair(text, length) ? length - 1 : length);
}

// `text` cut into pieces of at most `length` characters that join back into it. A piece ends
// after a line break where one is near, so that most pieces hold whole lines.
export function textPieces(text: string, length: number): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (text.length - start > length) {
    let end = text.lastIndexOf("\n", start + length - 1) + 1;
    if (end <= start + length / 2) end = splitsPair(text, start + length) ? start + length - 1 : start + length;
    pieces.push(text.slice(start, end));
    start = end;
  }
  pieces.push(text.slice(start));
  return pieces;
}

// `pieces` gathered into blocks of whole lines: a piece that ends inside a line shares its block
// with the pieces that hold the rest of that line, so that each line is laid out in one piece and
// breaks where the whole text would. Each block is laid out on its own.
export function lineBlocks(pieces: readonly string[]): string[][] {
  const blocks: string[][] = [];
  let block: string[] = [];
  for (const piece of pieces) {
    block.push(piece);
    if (piece.endsWith("\n")) {
      blocks.push(block);
      block = [];
    }
  }
  if (block.length > 0) blocks.push(block);
  return blocks;
}
