// The schemes of the opener's default scope (config/permission_catalog.cpp), which the shell's
// link-click script hands to the opener too (shell/plugins/opener/link_click.js).
const OPENABLE_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

// A clip's source address becomes a link target only when the opener can take
// it; any other scheme (javascript: among them) gets no target at all, so a
// click can never run script in the page.
export function safeHref(address: string): string | undefined {
  try {
    return OPENABLE_SCHEMES.has(new URL(address).protocol) ? address : undefined;
  } catch {
    return undefined;
  }
}
