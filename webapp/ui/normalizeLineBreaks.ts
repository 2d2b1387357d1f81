// Turns the line-break notations that clipped web text carries into real line
// feeds, for display only. The order matters: a CR LF pair is one break.
export function normalizeLineBreaks(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .replace(/\r/g, "\n")
    .replace(/\\n/g, "\n")
    .replace(/<br\s*\/?>/gi, "\n");
}
