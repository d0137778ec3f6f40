// ESLint for the module, the page, their tests and the benchmark
// (scripts/web-lint.sh runs it; every finding fails the lint).
import js from "@eslint/js";

const browser = Object.fromEntries(["window", "document", "createImageBitmap", "ImageData",
  "Option", "requestAnimationFrame", "performance", "URL", "Blob", "fetch", "console",
  "createUnwarpModule", "navigator", "setTimeout", "clearTimeout", "devicePixelRatio", "ResizeObserver",
  "DataTransfer", "File"].map((name) => [name, "readonly"]));
const node = Object.fromEntries(["process", "console", "Buffer", "setTimeout", "clearTimeout",
  "performance", "URL"].map((name) => [name, "readonly"]));

export default [
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  {
    files: ["unwarp.js", "parameter_sheet.js", "app.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: browser },
  },
  {
    files: ["tests/**/*.js", "bench/**/*.js", "eslint.config.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...node, ...browser } },
  },
];
