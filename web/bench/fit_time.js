// Time of the calibration page's "Fit to board" in headless Chromium (the
// worker's OpenCV detectors and the fit), against unwarp-calibrate's
// detection of the same photos in native OpenCV (python3-opencv on one
// thread, one process after the other): per photo the first press, which
// loads the board finder, and the median of the later ones.
//
//   node web/bench/fit_time.js SITE_DIR [PRESSES]
//   e.g. taskset -c 3 node web/bench/fit_time.js build/wasm/site 9
// The native side is the Python package's detection from this checkout
// (python/), on Debian's python3-opencv.
import { execFileSync } from "node:child_process";
import path from "node:path";

import { launchBrowser } from "../tests/browser.js";
import { serve } from "../tests/static_server.js";
import { checkout } from "../tests/wasm_module.js";

const [site, pressesText] = process.argv.slice(2);
if (!site) {
  console.error("usage: node web/bench/fit_time.js SITE_DIR [PRESSES]");
  process.exit(2);
}
const presses = Number(pressesText ?? 9);
const photos = ["left01.jpg", "left05.jpg", "left12.jpg"].map((name) => path.join(checkout, "python", "tests", "data", name));
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// unwarp-calibrate's detection (find_board at 9x6) per photo: median ms.
const script = `
import json, sys, time
from unwarp.calibrate import detection
from unwarp.calibrate.opencv import cv2
cv2.setNumThreads(1)
out = []
for name in sys.argv[2:]:
    gray = detection.load_photo(name)[0]
    times = []
    for _ in range(int(sys.argv[1])):
        start = time.perf_counter()
        detection.find_board(gray, (9, 6), name)
        times.append((time.perf_counter() - start) * 1000)
    out.append(sorted(times)[len(times) // 2])
print(json.dumps(out))
`;
const native = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, String(presses), ...photos], {
  env: { ...process.env, PYTHONPATH: path.join(checkout, "python") },
}));

const server = await serve(path.resolve(site));
const browser = await launchBrowser();
const rows = [];
for (const [k, photo] of photos.entries()) {
  // A fresh page per photo, so that its first press loads the finder.
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]");
  await page.setInputFiles("#photo-file", photo);
  await page.waitForFunction((n) => document.querySelector("#photo-info").textContent.startsWith(`${n}: `),
    path.basename(photo));
  await page.fill("#board-columns", "9");
  await page.fill("#board-rows", "6");
  const times = [];
  for (let n = 0; n <= presses; n += 1) {
    await page.click("#fit-board");
    await page.waitForFunction((count) => document.body.dataset.fit === `done ${count}`, n + 1);
    times.push(await page.evaluate(() => globalThis.unwarpPage.board.milliseconds));
  }
  await page.close();
  rows.push({ photo: path.basename(photo), first: times[0], later: median(times.slice(1)), native: native[k] });
}
const version = await browser.context.browser()?.version() ?? "Chromium";
await browser.close();
await server.close();

console.log(`Fit to board, 640x480 photos at 9x6, headless ${version}: first press and median of ${presses} more; ` +
  "native: unwarp-calibrate's detection, median");
console.log("| photo | first press | later presses | native detection | later / native |");
console.log("|---|---|---|---|---|");
for (const r of rows) {
  console.log(`| ${r.photo} | ${r.first.toFixed(0)} ms | ${r.later.toFixed(0)} ms | ${r.native.toFixed(0)} ms | ` +
    `${(r.later / r.native).toFixed(2)}x |`);
}
