// Trimming throughout the page: String.prototype.trim removes exactly the
// white space the page's inputs ignore at both ends — every Unicode space
// separator, tab, vertical tab, form feed, U+FEFF, LF, CR, U+2028 and U+2029.
export function trimText(text: string): string {
  return text.trim();
}

// Trims each name, drops empty ones and keeps the first of any repeats.
export function uniqueTrimmedNames(names: Iterable<string>): string[] {
  const seen = new Set<string>();
  for (const name of names) {
    const trimmed = trimText(name);
    if (trimmed !== "") seen.add(trimmed);
  }
  return [...seen];
}
