// Bidirectional embedding, override and isolate controls (U+202A–U+202E, U+2066–U+2069) let an
// address read differently from what it is: ".../\u202Etxt.exe" shows as ".../exe.txt". The
// link text shows each of them as a visible escape instead; the address itself is unchanged.
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

export function visibleAddress(address: string): string {
  return address.replace(
    BIDI_CONTROLS,
    (control) => `<U+${control.codePointAt(0)!.toString(16).toUpperCase()}>`,
  );
}
