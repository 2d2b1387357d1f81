// The page that explains how to add the browser extension; the tray window's
// opener only takes http and https addresses like this one.
export const EXTENSION_HELP_URL = "https://snipfold.ostrevane.com/docs/browser-extension";
