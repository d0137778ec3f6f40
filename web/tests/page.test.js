// The calibration page in Debian's Chromium (headless): it starts without a
// console error on the demo's scene and holds the C library's bytes for the
// demo calibration; a dragged or keyed corner moves the exported JSON by
// exactly its offset and the canvas to the tool's bytes for the new grid; a
// JSON exported by the page gives the page's bytes through the tool; a
// refused value shows its message and leaves the last good image; a raw
// mosaic file of the wrong size is refused; and a screenshot at 1280 x 800
// is written. Each test waits for the state it asserts, with a deadline.
//
// UNWARP_SITE_DIR: the assembled page (default build/wasm/site);
// UNWARP_TOOL: the native unwarp tool (default build/web-native/bin/unwarp);
// UNWARP_SCREENSHOT: where the screenshot goes (default SITE_DIR/../page.png).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { LIMITS } from "../parameter_sheet.js";
import { VIEWPORT, launchBrowser } from "./browser.js";
import { readPng } from "./png.js";
import { serve } from "./static_server.js";
import { checkout } from "./wasm_module.js";

const SITE = path.resolve(process.env.UNWARP_SITE_DIR ?? path.join(checkout, "build", "wasm", "site"));
const TOOL = path.resolve(process.env.UNWARP_TOOL ?? path.join(checkout, "build", "web-native", "bin", "unwarp"));
const SCREENSHOT = path.resolve(process.env.UNWARP_SCREENSHOT ?? path.join(SITE, "..", "page.png"));
const SCENE = path.join(SITE, "demo", "scene.png");
const DEMO = JSON.parse(readFileSync(path.join(SITE, "demo", "calibration.json"), "utf8"));

let server, browser, page, scratch;
const problems = [];  // console errors and warnings, uncaught exceptions

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), "unwarp-page-"));
  server = await serve(SITE);
  browser = await launchBrowser();
  page = browser.context.pages()[0] ?? await browser.context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`exception: ${error.message}`));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  await page.goto(server.url);
  await page.waitForSelector("body[data-ready]", { timeout: 20000 });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function digest(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

// The result canvas as gray bytes, after checking it is gray and opaque.
async function canvasGray() {
  const { width, height, rgba } = await page.evaluate(() => {
    const canvas = document.querySelector("#result");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    return { width: canvas.width, height: canvas.height, rgba: Array.from(data) };
  });
  const gray = new Uint8Array(width * height);
  for (let i = 0; i < gray.length; i += 1) {
    const [r, g, b, a] = rgba.slice(4 * i, 4 * i + 4);
    assert.ok(r === g && g === b && a === 255, `pixel ${i} is (${r}, ${g}, ${b}, ${a})`);
    gray[i] = r;
  }
  return { width, height, gray };
}

// The tool's output for the demo scene, as gray bytes.
function toolGray(...options) {
  const output = path.join(scratch, `tool-${Date.now()}-${Math.random()}.png`);
  execFileSync(TOOL, [...options, SCENE, output]);
  const png = readPng(readFileSync(output));
  assert.equal(png.channels, 1);
  return { width: png.width, height: png.height, gray: png.samples };
}

function assertSameImage(actual, expected) {
  assert.deepEqual([actual.width, actual.height], [expected.width, expected.height]);
  assert.equal(digest(actual.gray), digest(expected.gray), "the page's canvas differs from the C library's bytes");
}

async function pageCalibration() {
  return JSON.parse(await page.inputValue("#calibration-text"));
}

// Runs `check` until it passes, and throws its last failure when it has
// not passed by the deadline. The page applies input events and draws its
// frames when it gets to them, later on a loaded machine: a test waits for
// the state it asserts, never for a number of frames.
async function eventually(check, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The result canvas's RGBA bytes.
async function canvasRgba() {
  return page.evaluate(() => {
    const canvas = document.querySelector("#result");
    return Array.from(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data);
  });
}

function writeJson(name, content) {
  const file = path.join(scratch, name);
  writeFileSync(file, typeof content === "string" ? content : JSON.stringify(content));
  return file;
}

function withGridDelta(grid, corner, dx, dy) {
  const next = [...grid];
  next[2 * corner] += dx;
  next[2 * corner + 1] += dy;
  return next;
}

describe("the calibration page", () => {
  test("starts on the demo scene with the C library's bytes for the demo calibration", async () => {
    assert.deepEqual(problems, []);
    const photo = await page.evaluate(() => {
      const canvas = document.querySelector("#photo");
      return { width: canvas.width, height: canvas.height, text: document.querySelector("#photo-info").textContent };
    });
    const scene = readPng(readFileSync(SCENE));
    assert.deepEqual([photo.width, photo.height], [scene.width, scene.height]);
    assert.equal(photo.text, `demo/scene.png: ${scene.width}x${scene.height}, gray`);
    // The page took every value of the demo's calibration.
    const expected = toolGray("--calibration", writeJson("demo.json", DEMO));
    await eventually(async () => {
      const calibration = await pageCalibration();
      for (const [key, value] of Object.entries(DEMO)) assert.deepEqual(calibration[key], value, key);
      assertSameImage(await canvasGray(), expected);
      assert.match(await page.textContent("#frame-time"), /^frame \d+\.\d\d ms \(median of the last \d+: \d+\.\d\d ms\)/);
    });
  });

  test("a dragged corner moves the JSON by its offset and the canvas to the tool's bytes", async () => {
    const start = await pageCalibration();
    const scale = await page.evaluate(() => globalThis.unwarpPage.scale);
    const handle = page.locator('.handle[data-corner="1"]');
    const box = await handle.boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const [dx, dy] = [-7, 5];  // photo pixels
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let k = 1; k <= 5; k += 1) await page.mouse.move(x + (dx * scale * k) / 5, y + (dy * scale * k) / 5);
    await page.mouse.up();
    const grid = withGridDelta(start.grid, 1, dx, dy);
    const expected = toolGray("--calibration", writeJson("start.json", start), "--grid", grid.join(","));
    await eventually(async () => {
      assert.deepEqual(await pageCalibration(), { ...start, grid });
      assertSameImage(await canvasGray(), expected);
    });
  });

  test("arrow keys move the selected corner by one pixel", async () => {
    const start = await pageCalibration();
    await page.focus('.handle[data-corner="2"]');
    for (const key of ["ArrowRight", "ArrowRight", "ArrowUp", "ArrowRight", "Shift+ArrowDown"]) await page.keyboard.press(key);
    const grid = withGridDelta(start.grid, 2, 3, 9);
    const expected = toolGray("--calibration", writeJson("start.json", start), "--grid", grid.join(","));
    await eventually(async () => {
      assert.deepEqual(await pageCalibration(), { ...start, grid });
      assertSameImage(await canvasGray(), expected);
    });
  });

  test("a JSON exported by the page gives the page's bytes through the tool", async () => {
    await page.selectOption("#quality", "bicubic");
    await page.fill("#tone", "-23");
    await page.selectOption("#filter", "smooth");
    await page.check('[data-flag="mirrorY"]');
    await page.check("#window-on");
    await page.fill("#window-0", "9");
    await page.fill("#window-1", "4");
    await page.fill("#window-2", "200");
    await page.fill("#window-3", "150");
    await page.fill("#target-w", "233");
    await eventually(async () => {
      const shown = await pageCalibration();
      assert.deepEqual([shown.quality, shown.tone, shown.filter, shown["mirror-y"], shown.target, shown.window],
        ["bicubic", -23, "smooth", true, [233, 160], [9, 4, 200, 150]]);
    });
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export")]);
    const file = path.join(scratch, "exported.json");
    await download.saveAs(file);
    const exported = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(exported, await pageCalibration());
    assert.deepEqual([exported.quality, exported.tone, exported.filter, exported["mirror-y"], exported.target],
      ["bicubic", -23, "smooth", true, [233, 160]]);
    assert.deepEqual(exported.window, [9, 4, 200, 150]);
    const expected = toolGray("--calibration", file);
    await eventually(async () => assertSameImage(await canvasGray(), expected));
  });

  test("a refused value shows the library's rule and keeps the last good image", async () => {
    const good = await canvasGray();
    const calibration = await pageCalibration();
    // A corner dragged past the photo's right edge: TRX beyond the origin width.
    const scale = await page.evaluate(() => globalThis.unwarpPage.scale);
    const box = await page.locator('.handle[data-corner="1"]').boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const past = DEMO.origin[0] - calibration.grid[2] + 6;
    await page.mouse.move(x, y);
    await page.mouse.down();
    // One step: no position on the way is accepted before the refused one.
    await page.mouse.move(x + past * scale, y, { steps: 1 });
    await page.mouse.up();
    const grid = withGridDelta(calibration.grid, 1, past, 0);
    const message = `grid=[${grid.join(", ")}] refused: TRX must be at most the origin width ${DEMO.origin[0]}`;
    await page.waitForFunction((text) => document.querySelector('.refusal[data-for="grid"]').textContent === text, message);
    assert.ok(await page.locator('.handle[data-corner="1"]').evaluate((h) => h.classList.contains("refused")));
    // A tone beyond the library's range, typed.
    const tone = LIMITS.TONE_MAX + 1;
    await page.fill("#tone", String(tone));
    await page.waitForFunction(() => document.querySelector('.refusal[data-for="tone"]').textContent !== "");
    assert.equal(await page.textContent('.refusal[data-for="tone"]'),
      `tone=${tone} refused: the strength must lie in ${LIMITS.TONE_MIN}..${LIMITS.TONE_MAX}`);
    assert.deepEqual(await pageCalibration(), calibration);
    assertSameImage(await canvasGray(), good);
    // The next accepted value clears the message.
    await page.fill("#tone", "-22");
    await eventually(async () => {
      assert.equal(await page.textContent('.refusal[data-for="tone"]'), "");
      assert.equal((await pageCalibration()).tone, -22);
    });
  });

  test("a colour photo from the picker: gray by the stated rule, a fresh calibration", async () => {
    const label = path.join(SITE, "demo", "label.png");
    const rgb = readPng(readFileSync(label));
    assert.equal(rgb.channels, 3);
    await page.setInputFiles("#photo-file", label);
    await page.waitForFunction((text) => document.querySelector("#photo-info").textContent === text,
      `label.png: ${rgb.width}x${rgb.height}, gray`);
    const calibration = await eventually(async () => {
      const shown = await pageCalibration();
      assert.deepEqual(shown.origin, [rgb.width, rgb.height]);
      return shown;
    });
    assert.equal(calibration["cut-in"], undefined);
    // (77 R + 150 G + 29 B + 128) >> 8, computed here, through the tool's raw mode.
    const gray = new Uint8Array(rgb.width * rgb.height);
    for (let i = 0; i < gray.length; i += 1) {
      const [r, g, b] = rgb.samples.subarray(3 * i, 3 * i + 3);
      gray[i] = (77 * r + 150 * g + 29 * b + 128) >> 8;
    }
    const raw = execFileSync(TOOL, ["--raw", `${rgb.width},${rgb.height}`, "--calibration",
      writeJson("label.json", calibration), "-", "-"], { input: gray });
    await eventually(async () => {
      const canvas = await canvasGray();
      assert.deepEqual([canvas.width, canvas.height], calibration.target);
      assert.equal(digest(canvas.gray), digest(raw));
    });
  });

  test("a dropped photo and an imported calibration file bring back the demo", async () => {
    const bytes = [...readFileSync(SCENE)];
    const transfer = await page.evaluateHandle((content) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(content)], "scene.png", { type: "image/png" }));
      return data;
    }, bytes);
    await page.dispatchEvent("#photo-box", "drop", { dataTransfer: transfer });
    await page.waitForFunction(() => document.querySelector("#photo-info").textContent.startsWith("scene.png: 320x240"));
    await page.setInputFiles("#calibration-file", writeJson("demo.json", DEMO));
    // Another file for the tool: rewriting the chosen one can make the
    // browser refuse to read it (the file changed after it was chosen).
    const expected = toolGray("--calibration", writeJson("demo-for-the-tool.json", DEMO));
    await eventually(async () => {
      const calibration = await pageCalibration();
      for (const [key, value] of Object.entries(DEMO)) assert.deepEqual(calibration[key], value, key);
      assertSameImage(await canvasGray(), expected);
    });
  });

  // A raw file one byte longer or shorter than W x H is not a W x H mosaic.
  for (const extra of [1, -1]) {
    test(`a raw mosaic of W x H ${extra > 0 ? "+" : "-"} 1 bytes is refused and the photo stays`, async () => {
      const mosaic = readPng(readFileSync(path.join(SITE, "demo", "scene_mosaic.png")));
      const info = await page.textContent("#photo-info");
      const calibration = await pageCalibration();
      const image = await canvasRgba();
      const [w, h] = [mosaic.width, mosaic.height];
      await page.fill("#raw-w", String(w));
      await page.fill("#raw-h", String(h));
      const bytes = Buffer.alloc(w * h + extra, 7);
      await page.setInputFiles("#raw-file", { name: "odd.grbg", mimeType: "application/octet-stream", buffer: bytes });
      const message = `odd.grbg holds ${w * h + extra} bytes; a ${w}x${h} mosaic has ${w * h}`;
      await page.waitForFunction((text) => document.querySelector('.refusal[data-for="photo"]').textContent === text, message);
      assert.equal(await page.textContent("#photo-info"), info);
      assert.deepEqual(await pageCalibration(), calibration);
      assert.deepEqual(await canvasRgba(), image);
    });
  }

  test("a raw GRBG mosaic goes through the colour path with the tool's bytes", async () => {
    const mosaicPng = path.join(SITE, "demo", "scene_mosaic.png");
    const mosaic = readPng(readFileSync(mosaicPng));
    await page.fill("#raw-w", String(mosaic.width));
    await page.fill("#raw-h", String(mosaic.height));
    await page.setInputFiles("#raw-file", { name: "scene.grbg", mimeType: "application/octet-stream",
      buffer: Buffer.from(mosaic.samples) });
    await page.waitForFunction(() => document.querySelector("#photo-info").textContent.includes("raw GRBG mosaic"));
    const calibration = await eventually(async () => {
      const shown = await pageCalibration();
      assert.equal(shown.rgb, true);
      return shown;
    });
    assert.equal(await page.textContent('.refusal[data-for="photo"]'), "", "the last refusal stays");
    const output = path.join(scratch, "colour.png");
    execFileSync(TOOL, ["--calibration", writeJson("colour.json", calibration), mosaicPng, output]);
    const expected = readPng(readFileSync(output));
    assert.equal(expected.channels, 3);
    const rgba = await eventually(async () => {
      const shown = await canvasRgba();
      const rgbBytes = new Uint8Array(expected.samples.length);
      assert.equal(shown.length / 4, rgbBytes.length / 3, "the canvas is not the colour result's size");
      for (let i = 0; i < rgbBytes.length / 3; i += 1) rgbBytes.set(shown.slice(4 * i, 4 * i + 3), 3 * i);
      assert.equal(digest(rgbBytes), digest(expected.samples));
      return shown;
    });
    // Colour output exists for nearest sampling only: bilinear is refused
    // on this path, and the colour image stays.
    await page.selectOption("#quality", "bilinear");
    await page.waitForFunction(() => document.querySelector('.refusal[data-for="quality"]').textContent !== "");
    assert.match(await page.textContent('.refusal[data-for="quality"]'),
      /^quality="bilinear" refused: "nearest" for rectifyMosaic: colour output exists for nearest sampling only$/);
    assert.deepEqual(await canvasRgba(), rgba);
  });

  test("Chromium validates WebAssembly SIMD: the page runs the library's SIMD build", async () => {
    assert.equal(await page.evaluate(() => globalThis.unwarpPage.build), "simd");
  });

  test("without WebAssembly SIMD the page loads the scalar build, with the same bytes", async () => {
    const plain = await browser.context.newPage();
    const errors = [];
    plain.on("pageerror", (error) => errors.push(error.message));
    plain.on("requestfailed", (request) => errors.push(`request failed: ${request.url()}`));
    // As a browser without SIMD answers for the page's SIMD probe.
    await plain.addInitScript(() => {
      WebAssembly.validate = () => false;
    });
    try {
      await plain.goto(server.url);
      await plain.waitForSelector("body[data-ready]", { timeout: 20000 });
      assert.equal(await plain.evaluate(() => globalThis.unwarpPage.build), "scalar");
      const requested = await plain.evaluate(() => performance.getEntriesByType("resource").map((entry) => entry.name));
      assert.ok(requested.some((url) => url.endsWith("/lib/unwarp_wasm.wasm")), requested.join(", "));
      assert.ok(!requested.some((url) => url.includes("/lib/simd/")), requested.join(", "));
      const expected = toolGray("--calibration", writeJson("demo-scalar.json", DEMO));
      await eventually(async () => {
        const { width, height, data } = await plain.evaluate(() => {
          const canvas = document.querySelector("#result");
          const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
          return { width: canvas.width, height: canvas.height, data: Array.from(pixels) };
        });
        const gray = new Uint8Array(width * height);
        for (let i = 0; i < gray.length; i += 1) gray[i] = data[4 * i];
        assertSameImage({ width, height, gray }, expected);
      });
      assert.deepEqual(errors, []);
    } finally {
      await plain.close();
    }
  });

  test("a photo over the pixel limit is refused from its header, the photo kept", async () => {
    const info = await page.textContent("#photo-info");
    // A 20000 x 20000 PNG header whose rows never come: refused by its size.
    const header = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13]),
      Buffer.from("IHDR"), Buffer.from([0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 0, 0, 0, 0, 0, 0, 0, 0])]);
    await page.setInputFiles("#photo-file", { name: "huge.png", mimeType: "image/png", buffer: header });
    await page.waitForFunction(() => document.querySelector('.refusal[data-for="photo"]').textContent !== "");
    assert.equal(await page.textContent('.refusal[data-for="photo"]'),
      "huge.png: a 20000x20000 photo (400000000 pixels); the page takes at most 50000000 pixels (50 megapixels)");
    assert.equal(await page.textContent("#photo-info"), info);
  });

  test("calibration files the tool refuses are refused, quoted short", async () => {
    const before = await pageCalibration();
    const long = "k".repeat(5 << 20);
    for (const [text, message] of [
      ['{"tone": 1.0}', 'bad.json: "tone" must be an integer, not 1.0'],
      ['{"tone": 2, "tone": 3}', 'bad.json: duplicate key "tone"; each key may appear once'],
      [`{"${long}": 1}`, `bad.json: unknown key "${"k".repeat(40)}"... (${5 << 20} bytes); known keys:`],
    ]) {
      await page.evaluate(() => { document.querySelector('.refusal[data-for="calibration"]').textContent = ""; });
      await page.setInputFiles("#calibration-file", { name: "bad.json", mimeType: "application/json",
        buffer: Buffer.from(text) });
      await page.waitForFunction(() => document.querySelector('.refusal[data-for="calibration"]').textContent !== "");
      const shown = await page.textContent('.refusal[data-for="calibration"]');
      assert.ok(shown.startsWith(message) && shown.length < 400, shown.slice(0, 200));
      assert.deepEqual(await pageCalibration(), before);
    }
  });

  test("no console error after all this; a screenshot at 1280 x 800", async () => {
    assert.deepEqual(problems, []);
    await page.reload();
    await page.waitForSelector("body[data-ready]");
    await page.screenshot({ path: SCREENSHOT });
    const png = readPng(readFileSync(SCREENSHOT));
    assert.deepEqual([png.width, png.height], [VIEWPORT.width, VIEWPORT.height]);
    assert.deepEqual(problems, []);
  });
});
