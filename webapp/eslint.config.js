// ESLint for the JavaScript and TypeScript of the whole tree, from the repository's root:
// `npm run lint` runs it there, so every pattern below starts from the root.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

// One quote style across the tree's TypeScript and JavaScript.
const style = {
  quotes: ["error", "double", { avoidEscape: true, allowTemplateLiterals: true }],
};

export default defineConfig([
  globalIgnores(["webapp/dist/", "build/", "build-*/"]),
  {
    linterOptions: { reportUnusedDisableDirectives: "error" },
  },
  {
    files: ["webapp/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    rules: {
      ...style,
      // A warning would let a lapse through the tests; every finding fails them.
      "react-hooks/exhaustive-deps": "error",
      "react-hooks/incompatible-library": "error",
      "react-hooks/unsupported-syntax": "error",
      // Names that start with an underscore are left out on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The scripts the shell puts into every page it shows, before the page's own.
    files: ["shell/**/*.js"],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: "script", globals: globals.browser },
    rules: style,
  },
  {
    // Programs that Node.js runs: this file, the end-to-end tests and the benchmarks.
    files: ["webapp/*.js", "tests/**/*.mjs", "bench/**/*.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
    rules: style,
  },
]);
