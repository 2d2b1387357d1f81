// Opens links meant for a new window with the desktop's default handler: the webview never
// opens a second view of its own. Runs after the shell's page runtime, as a call of this
// function with the name of the runtime's global object.
(runtimeGlobal) => {
  // The schemes of the opener's default scope (config/permission_catalog.cpp); the page makes
  // links of the same ones (webapp/ui/safeHref.ts).
  const OPENABLE_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;

    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;

    let address;
    try {
      address = new URL(anchor.href);
    } catch {
      return;
    }
    if (!OPENABLE_SCHEMES.includes(address.protocol)) return;

    event.preventDefault();
    window[runtimeGlobal].invoke("plugin:opener|open_url", { url: address.href }).catch(() => {});
  });
}
