// Frame time of the WebAssembly builds (scalar and SIMD) in the calibration
// page (headless Chromium) and under node, against every native level this
// CPU runs, on the bench scene: a 2592 x 1944 noise frame rectified into
// 2048 x 1536 through the bench calibration, per sampler, medians.
//
//   node web/bench/frame_time.js SITE_DIR NATIVE_FRAME_TIME [FRAMES]
//   e.g. node web/bench/frame_time.js build/wasm/site build/bench-native/bench/frame_time 21
//
// In the page, "call" times the library's unwarp_image alone (the frame is
// copied into the module's memory outside the timing, as the native program
// copies it outside its timing); "rectify()" is the page's frame: the
// module's rectify with its copies in and out. Native and page run in
// separate processes one after the other; the ratios compare their medians.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import { loadUnwarp } from "../unwarp.js";
import { launchBrowser } from "../tests/browser.js";
import { serve } from "../tests/static_server.js";

const [site, native, framesText] = process.argv.slice(2);
if (!site || !native) {
  console.error("usage: node web/bench/frame_time.js SITE_DIR NATIVE_FRAME_TIME [FRAMES]");
  process.exit(2);
}
const frames = Number(framesText ?? 21);

const nativeRows = execFileSync(path.resolve(native), [String(frames)], { encoding: "utf8" })
  .trim().split("\n").map((line) => JSON.parse(line));

// The bench scene (bench/bench_scene.h) and its noise frame, seed 7, through
// a library module `lib`: per sampler the median of the library call alone
// and of the module's rectify() with its copies in and out.
function measure(lib, count) {
  const frame = new Uint8Array(2592 * 1944);
  let state = 7;
  for (let k = 0; k < frame.length; k += 1) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    frame[k] = state >>> 24;
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const rows = [];
  for (const quality of ["nearest", "bilinear", "bicubic"]) {
    const r = lib.rectifier({ origin: [2592, 1944], grid: [180, 120, 2420, 90, 140, 1830, 2470, 1860],
      perspective: [6, -4, 10, 3], quality, target: [2048, 1536] });
    const out = new Uint8Array(2048 * 1536);
    const call = [], whole = [];
    const src = lib.malloc(frame.length), dst = lib.malloc(out.length);
    for (let k = 0; k < count + 2; k += 1) {
      lib.heap.set(frame, src);
      const t0 = performance.now();
      lib.fn.image(r._handle, src, dst);
      const t1 = performance.now();
      r.rectify(frame, out);
      const t2 = performance.now();
      if (k >= 2) {
        call.push(t1 - t0);
        whole.push(t2 - t1);
      }
    }
    lib.release(src);
    lib.release(dst);
    r.close();
    rows.push({ quality, call: median(call), rectify: median(whole) });
  }
  return rows;
}

// The page as the browser loads it (the SIMD build where it validates
// WebAssembly SIMD) and with SIMD taken away (the scalar build).
const server = await serve(path.resolve(site));
const browser = await launchBrowser();
const pageRuns = {};
for (const simd of [true, false]) {
  const page = await browser.context.newPage();
  if (!simd) await page.addInitScript(() => { WebAssembly.validate = () => false; });
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]");
  const build = await page.evaluate(() => globalThis.unwarpPage.build);
  pageRuns[build] = await page.evaluate(
    ([source, count]) => new Function(`return (${source})`)()(globalThis.unwarpPage.lib, count),
    [measure.toString(), frames]);
  await page.close();
}
const version = await browser.context.browser()?.version() ?? "Chromium";
await browser.close();
await server.close();

// The same under node, from the builds' folders beside the site.
const nodeRuns = {};
for (const [build, directory] of [["simd", path.join(site, "lib", "simd")], ["scalar", path.join(site, "lib")]]) {
  const factory = createRequire(import.meta.url)(path.resolve(directory, "unwarp_wasm.js"));
  const wasmBinary = readFileSync(path.resolve(directory, "unwarp_wasm.wasm"));
  const lib = await loadUnwarp((options = {}) => factory({ ...options, wasmBinary }));
  nodeRuns[build] = measure(lib, frames);
}

const names = ["nearest", "bilinear", "bicubic"];
const nativeOf = (level, q) => nativeRows.find((row) => row.level === level && row.quality === q)?.median_ms;
const levels = [...new Set(nativeRows.map((row) => row.level))];
const avx2 = levels.includes("x86_avx2") ? "x86_avx2" : levels.find((level) => level !== "scalar");
console.log(`bench scene 2592x1944 -> 2048x1536, medians of ${frames} frames (library call); ` +
  `page in headless ${version}, node ${process.version}`);
const header = ["sampler", "where", "wasm scalar", "wasm SIMD", "SIMD / scalar", ...levels.map((l) => `native ${l}`),
  avx2 ? `SIMD / native ${avx2}` : null].filter(Boolean);
console.log(`| ${header.join(" | ")} |`);
console.log(`|${header.map(() => "---").join("|")}|`);
for (const [where, runs] of [["Chromium", pageRuns], ["node", nodeRuns]]) {
  names.forEach((name, q) => {
    const scalar = runs.scalar[q].call, simd = runs.simd[q].call;
    const cells = [name, where, `${scalar.toFixed(2)} ms`, `${simd.toFixed(2)} ms`, `${(scalar / simd).toFixed(2)}x`,
      ...levels.map((level) => `${nativeOf(level, q).toFixed(2)} ms`),
      avx2 ? `${(simd / nativeOf(avx2, q)).toFixed(2)}` : null].filter(Boolean);
    console.log(`| ${cells.join(" | ")} |`);
  });
}
