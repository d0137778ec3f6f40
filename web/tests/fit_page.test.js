// The calibration page's "Fit to board" in Debian's Chromium (headless):
// on the 13 real chessboard photos the exported calibration and the
// residual figure are unwarp-calibrate's and rectify to the tool's bytes, the residual figure
// is the one the library's map gives for the values held and follows a
// hand change, the preview follows a hand change while the board is being
// looked for, a photo without the board, a wrong pattern and a photo
// beyond the fit's size limit each say so and change nothing, and the
// layout fits 1280 x 800, 800 x 600 and 390 x 844 (screenshots written).
//
// UNWARP_SITE_DIR, UNWARP_TOOL: as for page.test.js; the Python package's
// unwarp-calibrate runs on the library beside the tool's folder.
// UNWARP_SCREENSHOT_DIR: where the screenshots go (default SITE_DIR/..);
// fit-1280x800.png is docs/calibration_page.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { deflateSync } from "node:zlib";

import { BoardLayout } from "../fit.js";
import { residualFigure } from "../residuals.js";
import { launchBrowser } from "./browser.js";
import { checkout, loadLibrary } from "./wasm_module.js";
import { serve } from "./static_server.js";

const SITE = path.resolve(process.env.UNWARP_SITE_DIR ?? path.join(checkout, "build", "wasm", "site"));
const TOOL = path.resolve(process.env.UNWARP_TOOL ?? path.join(checkout, "build", "web-native", "bin", "unwarp"));
const LIBRARY = path.join(path.dirname(TOOL), "..", "libunwarp.so.1");
const SHOTS = path.resolve(process.env.UNWARP_SCREENSHOT_DIR ?? path.join(SITE, ".."));
const DATA = path.join(checkout, "python", "tests", "data");

const WAIT = { timeout: 20000 };

let server, browser, page, scratch, lib;
const problems = [];

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), "unwarp-fit-page-"));
  lib = await loadLibrary();
  server = await serve(SITE);
  browser = await launchBrowser();
  page = browser.context.pages()[0] ?? await browser.context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`exception: ${error.message}`));
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]", WAIT);
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// unwarp-calibrate's calibration file and its residual report for a photo.
function toolCalibration(photo, pattern) {
  const json = path.join(scratch, `${path.basename(photo)}.json`);
  const report = execFileSync("/usr/bin/python3", ["-m", "unwarp.calibrate", photo, "--pattern", pattern, "--json", json], {
    env: { ...process.env, PYTHONPATH: path.join(checkout, "python"), UNWARP_LIBRARY: LIBRARY },
    stdio: ["ignore", "pipe", "ignore"],
  }).toString();
  const [, rms, maximum] = report.match(/RMS (\d+\.\d\d), max (\d+\.\d\d)/);
  return { calibration: JSON.parse(readFileSync(json, "utf8")), rms: Number(rms), maximum: Number(maximum) };
}

async function pageCalibration() {
  return JSON.parse(await page.inputValue("#calibration-text"));
}

async function loadPhoto(file) {
  const name = path.basename(file);
  await page.setInputFiles("#photo-file", file);
  await page.waitForFunction((n) => document.querySelector("#photo-info").textContent.startsWith(`${n}: `), name, WAIT);
}

// Presses the control and waits until the page has finished that attempt:
// "done" or "refused".
async function pressFit() {
  const before = await page.evaluate(() => globalThis.unwarpPage.fitAttempts);
  await page.click("#fit-board");
  await page.waitForFunction((n) => globalThis.unwarpPage.fitAttempts > n, before, WAIT);
  return page.evaluate(() => document.body.dataset.fit.split(" ")[0]);
}

function figureText(figure) {
  return `residual (detected corner to the library's map, photo pixels): RMS ${figure.rms.toFixed(2)}, ` +
    `max ${figure.maximum.toFixed(2)} at column ${figure.worst[0]}, row ${figure.worst[1]}`;
}

// The figure the library's map gives for the page's current values and
// detected corners, computed here.
async function expectedFigure() {
  const { grid, margins } = await page.evaluate(() => ({ grid: globalThis.unwarpPage.board.grid,
    margins: globalThis.unwarpPage.board.layout.margins }));
  const c = await pageCalibration();
  const layout = new BoardLayout(grid[0].length, grid.length, margins);
  return figureText(residualFigure(lib, { origin: c.origin, grid: c.grid, perspective: c.perspective, target: c.target },
    layout, grid));
}

function digest(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

// The page's result canvas, gray, against the tool run on the page's own
// gray photo with the exported calibration.
async function assertToolBytes(calibration) {
  const { width, height, gray, result } = await page.evaluate(() => {
    const p = globalThis.unwarpPage.photo;
    const canvas = document.querySelector("#result");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    return { width: p.width, height: p.height, gray: Array.from(p.gray), result: Array.from(data.filter((_, i) => i % 4 === 0)) };
  });
  const file = path.join(scratch, "exported.json");
  writeFileSync(file, JSON.stringify(calibration));
  const raw = execFileSync(TOOL, ["--raw", `${width},${height}`, "--calibration", file, "-", "-"], { input: Uint8Array.from(gray) });
  assert.equal(digest(Uint8Array.from(result)), digest(raw), "the page's canvas differs from the tool's bytes");
}

describe("Fit to board", () => {
  // Photo, pattern as entered.
  // left04's count is entered the other way round.
  const photos = ["01", "02", "03", "04", "05", "06", "07", "08", "09", "11", "12", "13", "14"]
    .map((n) => [`left${n}.jpg`, n === "04" ? [6, 9] : [9, 6]]);
  for (const [name, pattern] of photos) {
    test(`${name}: unwarp-calibrate's calibration and figure, with the tool's bytes`, async () => {
      const file = path.join(DATA, name);
      await loadPhoto(file);
      await page.fill("#board-columns", String(pattern[0]));
      await page.fill("#board-rows", String(pattern[1]));
      assert.equal(await pressFit(), "done", await page.textContent('.refusal[data-for="board"]'));
      const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export")]);
      const saved = path.join(scratch, `page-${name}.json`);
      await download.saveAs(saved);
      const exported = JSON.parse(readFileSync(saved, "utf8"));
      const tool = toolCalibration(file, `${pattern[0]}x${pattern[1]}`);
      // The same detectors on the same samples (Chromium's JPEG decoder gives
      // OpenCV's gray here): the tool's calibration, value for value.
      for (const key of ["origin", "grid", "perspective", "target", "quality"]) {
        assert.deepEqual(exported[key], tool.calibration[key], key);
      }
      const figure = await page.textContent("#residual-figure");
      assert.equal(figure, await expectedFigure());
      const [, rms, maximum] = figure.match(/RMS (\d+\.\d\d), max (\d+\.\d\d)/);
      assert.deepEqual([Number(rms), Number(maximum)], [tool.rms, tool.maximum], "the figure vs the tool's report");
      await assertToolBytes(exported);
    });
  }

  test("a hand change moves the residual figure to the new values' figure", async () => {
    const before = await page.textContent("#residual-figure");
    const start = (await pageCalibration()).grid[0];
    await page.focus('.handle[data-corner="0"]');
    for (let k = 0; k < 4; k += 1) await page.keyboard.press("Shift+ArrowLeft");
    // The controls and the figure follow in the same frame.
    await page.waitForFunction((x) => JSON.parse(document.querySelector("#calibration-text").value).grid[0] === x,
      start - 40, WAIT);
    assert.equal(await page.textContent("#residual-figure"), await expectedFigure());
    const rms = (text) => Number(text.match(/RMS (\d+\.\d\d)/)[1]);
    assert.ok(rms(await page.textContent("#residual-figure")) > rms(before), "a corner 40 px off should raise the RMS");
  });

  test("a wrong pattern says so and keeps the last fit", async () => {
    await loadPhoto(path.join(DATA, "left01.jpg"));
    await page.fill("#board-columns", "9");
    await page.fill("#board-rows", "6");
    assert.equal(await pressFit(), "done");
    const calibration = await pageCalibration();
    const figure = await page.textContent("#residual-figure");
    await page.fill("#board-columns", "7");
    assert.equal(await pressFit(), "refused");
    assert.equal(await page.textContent('.refusal[data-for="board"]'),
      "left01.jpg: wrong pattern 7x6: the chessboard has 9x6 inner corners");
    assert.deepEqual(await pageCalibration(), calibration);
    assert.equal(await page.textContent("#residual-figure"), figure);
    // Empty counts: the first common size found, 9 x 6.
    await page.fill("#board-columns", "");
    await page.fill("#board-rows", "");
    assert.equal(await pressFit(), "done");
    assert.deepEqual(await pageCalibration(), calibration);
  });

  test("a photo without a board says so and keeps its values", async () => {
    const file = path.join(scratch, "ramp.png");
    writeFileSync(file, grayPng(320, 240, (x, y) => 40 + Math.floor((x + y) / 3)));
    await loadPhoto(file);
    await page.fill("#board-columns", "9");
    await page.fill("#board-rows", "6");
    const calibration = await pageCalibration();
    assert.equal(await pressFit(), "refused");
    assert.equal(await page.textContent('.refusal[data-for="board"]'), "ramp.png: no chessboard with 9x6 inner " +
      "corners found (the pattern counts inner corners: 9x6 for a board of 10 x 7 squares)");
    assert.deepEqual(await pageCalibration(), calibration);
    assert.equal(await page.textContent("#residual-figure"), "");
  });

  test("a photo beyond the fit's size limit says so and keeps its values", async () => {
    const file = path.join(scratch, "large.png");
    writeFileSync(file, grayPng(2049, 2048, (x, y) => ((x >> 6) + (y >> 6)) % 2 ? 230 : 20));
    await loadPhoto(file);
    const calibration = await pageCalibration();
    assert.equal(await pressFit(), "refused");
    assert.equal(await page.textContent('.refusal[data-for="board"]'),
      "large.png: 2049x2048 is too large to look for the board in: at most 4194304 pixels (2048x2048)");
    assert.deepEqual(await pageCalibration(), calibration);
  });

  test("a refused count says what a count is", async () => {
    await page.fill("#board-columns", "2");
    assert.equal(await pressFit(), "refused");
    assert.equal(await page.textContent('.refusal[data-for="board"]'), "pattern 2x6 refused: inner corners as " +
      "columns x rows, each an integer of at least 3 (9 x 6 for a board of 10 x 7 squares)");
  });
});

describe("while the board is looked for", () => {
  test("the preview follows a hand change", async () => {
    // A page of its own whose board finder cannot load until released.
    const fresh = await browser.context.newPage();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await fresh.route("**/lib/board_finder.js", async (route) => {
      await held;
      await route.continue();
    });
    try {
      await fresh.goto(server.url);
      await fresh.waitForSelector("body[data-ready]", WAIT);
      await fresh.setInputFiles("#photo-file", path.join(DATA, "left01.jpg"));
      await fresh.waitForFunction(() => document.querySelector("#photo-info").textContent.startsWith("left01.jpg: "), null, WAIT);
      const grid = JSON.parse(await fresh.inputValue("#calibration-text")).grid;
      await fresh.click("#fit-board");
      assert.equal(await fresh.evaluate(() => document.body.dataset.fit), "running");
      await fresh.focus('.handle[data-corner="3"]');
      await fresh.keyboard.press("ArrowUp");
      await fresh.waitForFunction((y) => JSON.parse(document.querySelector("#calibration-text").value).grid[7] === y,
        grid[7] - 1, WAIT);
      assert.equal(await fresh.evaluate(() => document.body.dataset.fit), "running");
      release();
      await fresh.waitForFunction(() => document.body.dataset.fit === "done 1", null, WAIT);
    } finally {
      release();
      await fresh.close();
    }
  });
});

describe("layout", () => {
  // Viewport, and what must hold there.
  const sizes = [[1280, 800], [800, 600], [390, 844]];
  before(async () => {
    await loadPhoto(path.join(DATA, "left01.jpg"));
    await page.fill("#board-columns", "9");
    await page.fill("#board-rows", "6");
    assert.equal(await pressFit(), "done");
  });

  for (const [width, height] of sizes) {
    test(`at ${width} x ${height} nothing overflows sideways`, async () => {
      await page.setViewportSize({ width, height });
      // The photo is laid out again for the new size: wait until it spans its box.
      await page.waitForFunction(() => {
        const box = document.querySelector("#photo-box").getBoundingClientRect();
        const photo = document.querySelector("#photo").getBoundingClientRect();
        return Math.abs(photo.width - box.width) < 3 || Math.abs(photo.height - box.height) < 3;
      }, null, WAIT);
      const m = await page.evaluate(() => {
        const rect = (element) => element.getBoundingClientRect().toJSON();
        return {
          scrollWidth: document.documentElement.scrollWidth,
          clientWidth: document.documentElement.clientWidth,
          panels: [...document.querySelectorAll("fieldset")].map((f) => ({ name: f.querySelector("legend").textContent, ...rect(f) })),
          pane: rect(document.querySelector("#photo-pane")),
          photo: rect(document.querySelector("#photo")),
          result: rect(document.querySelector("#result")),
        };
      });
      assert.ok(m.scrollWidth <= m.clientWidth, `the page is ${m.scrollWidth} px wide in ${m.clientWidth}`);
      for (const panel of m.panels) {
        assert.ok(panel.left >= 0 && panel.right <= width, `${panel.name}: ${panel.left} ... ${panel.right}`);
      }
      // Panels side by side do not overlap.
      for (const a of m.panels) {
        for (const b of m.panels) {
          const overlap = a !== b && a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
          assert.ok(!overlap, `${a.name} overlaps ${b.name}`);
        }
      }
      if (width === 1280) {
        assert.ok(m.photo.width >= m.pane.width - 3, `photo ${m.photo.width} px wide in a ${m.pane.width} px pane`);
        assert.ok(m.photo.height >= m.pane.height / 2, `photo ${m.photo.height} px high in a ${m.pane.height} px pane`);
      }
      if (width === 390) {
        assert.ok(m.photo.width >= 300 && m.result.width >= 300, `photo ${m.photo.width}, result ${m.result.width} px wide`);
        assert.ok(m.result.top >= m.photo.bottom, "the result is below the photo");
      }
      await page.screenshot({ path: path.join(SHOTS, `fit-${width}x${height}.png`) });
    });
  }

  test("no console error", () => {
    assert.deepEqual(problems, []);
  });
});

// An 8-bit gray PNG of width x height with the samples value(x, y).
function grayPng(width, height, value) {
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) raw[y * (width + 1) + 1 + x] = value(x, y);
  }
  const chunk = (type, body) => {
    const data = Buffer.concat([Buffer.from(type, "latin1"), body]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(body.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(data));
    return Buffer.concat([length, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bit depth; colour type 0 (gray), no interlace
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k += 1) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return (c ^ 0xffffffff) >>> 0;
}
