// ESLint for the module, the page, their tests and the benchmark
// (scripts/web-lint.sh runs it; every finding fails the lint).
import js from "@eslint/js";

const browser = Object.fromEntries(["window", "document", "createImageBitmap", "ImageData",
  "Option", "requestAnimationFrame", "performance", "URL", "Blob", "fetch", "console",
  "createUnwarpModule", "navigator", "setTimeout", "clearTimeout", "devicePixelRatio", "ResizeObserver",
  "DataTransfer", "File", "matchMedia", "Worker", "innerHeight", "WebAssembly", "TextEncoder", "TextDecoder"].map((name) => [name, "readonly"]));
const node = Object.fromEntries(["process", "console", "Buffer", "setTimeout", "clearTimeout",
  "performance", "URL", "WebAssembly", "TextEncoder", "TextDecoder"].map((name) => [name, "readonly"]));

export default [
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  {
    files: ["*.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: browser },
  },
  // The board finder's worker: a classic script that loads the finder's module.
  {
    files: ["board_worker.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: { ...browser, self: "readonly", importScripts: "readonly" },
    },
  },
  {
    files: ["tests/**/*.js", "bench/**/*.js", "eslint.config.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...node, ...browser } },
  },
];
