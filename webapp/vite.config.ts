import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The host serves the build's output from its embedded asset table, so the build must be
// self-contained: one entry document, hashed files under /assets/, the public pictures at the root.
export default defineConfig({
  plugins: [react()],
  // The development server is only used while working on the page; the program never loads it.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The minifier rewrites a colour such as rgba(47, 107, 85, 0.14) as #2f6b5524, whose alpha
    // is rounded to 8 bits, and the webview draws the two a shade apart; the styles are shipped
    // as written instead.
    cssMinify: false,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./vitest.setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
