// Loads the WebAssembly build for the node tests. The build's folder is
// UNWARP_WASM_DIR (default build/wasm/web in this checkout). The wasm bytes
// are handed over directly, so the loader never reaches for fetch().
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { loadUnwarp } from "../unwarp.js";

export const checkout = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

export function wasmDirectory() {
  return path.resolve(process.env.UNWARP_WASM_DIR ?? path.join(checkout, "build", "wasm", "web"));
}

// createUnwarpModule from the build, handing over the wasm bytes itself.
export function wasmFactory() {
  const directory = wasmDirectory();
  const factory = createRequire(import.meta.url)(path.join(directory, "unwarp_wasm.js"));
  const wasmBinary = readFileSync(path.join(directory, "unwarp_wasm.wasm"));
  return (options = {}) => factory({ ...options, wasmBinary });
}

export async function loadLibrary() {
  return loadUnwarp(wasmFactory());
}
