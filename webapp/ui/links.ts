// The page that explains how to add the browser extension, opened in the default
// browser through the opener.
export const EXTENSION_HELP_URL = "https://snipfold.ostrevane.com/docs/browser-extension";
