// Frame time of the WebAssembly build in the calibration page (headless
// Chromium) against the native scalar and best levels, on the bench scene:
// a 2592 x 1944 noise frame rectified into 2048 x 1536 through the bench
// calibration, per sampler, medians.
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
import path from "node:path";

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

const server = await serve(path.resolve(site));
const browser = await launchBrowser();
const page = browser.context.pages()[0] ?? await browser.context.newPage();
await page.goto(server.url);
await page.waitForSelector("body[data-ready]");
const pageRows = await page.evaluate((count) => {
  const { lib } = globalThis.unwarpPage;
  // The bench scene (bench/bench_scene.h) and its noise frame, seed 7.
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
}, frames);
const version = await browser.context.browser()?.version() ?? "Chromium";
await browser.close();
await server.close();

const names = ["nearest", "bilinear", "bicubic"];
const nativeOf = (level, q) => nativeRows.find((row) => row.level === level && row.quality === q)?.median_ms;
const best = nativeRows.find((row) => row.level !== "scalar")?.level;
console.log(`bench scene 2592x1944 -> 2048x1536, medians of ${frames} frames; page in headless ${version}`);
const header = ["sampler", "wasm call", "wasm rectify()", "native scalar", best ? `native ${best}` : null,
  "wasm call / scalar", best ? `wasm call / ${best}` : null].filter(Boolean);
console.log(`| ${header.join(" | ")} |`);
console.log(`|${header.map(() => "---").join("|")}|`);
pageRows.forEach((row, q) => {
  const scalar = nativeOf("scalar", q), vector = best ? nativeOf(best, q) : null;
  const cells = [names[q], `${row.call.toFixed(2)} ms`, `${row.rectify.toFixed(2)} ms`, `${scalar.toFixed(2)} ms`,
    best ? `${vector.toFixed(2)} ms` : null, `${(row.call / scalar).toFixed(2)}`,
    best ? `${(row.call / vector).toFixed(2)}` : null].filter(Boolean);
  console.log(`| ${cells.join(" | ")} |`);
});
