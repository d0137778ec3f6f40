// The JavaScript module over the WebAssembly build: refused values become
// ParameterError naming the parameter and the rule and change nothing,
// library statuses become exceptions, arrays of the wrong kind or size are
// refused before the library is called, and frames, positions and
// calibration objects come back as the library gives them.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { before, describe, test } from "node:test";
import v8 from "node:v8";
import vm from "node:vm";

import {
  E_HANDLE, E_PARAM, LIMITS, ParameterError, UnwarpError, calibrationText, grayFromRgba,
  imageDataFromGray, imageSize, parametersFromCalibration, parametersFromCalibrationText,
  readCalibrationText,
} from "../unwarp.js";
import { PARAMETERS as SHEET } from "../parameter_sheet.js";
import { checkout, loadLibrary, wasmFactory } from "./wasm_module.js";

let lib;
before(async () => {
  lib = await loadLibrary();
});

// A tilted quadrilateral in a 37 x 29 origin window.
const BASE = { origin: [37, 29], grid: [3, 2, 34, 4, 1, 27, 36, 25], perspective: [12, -20, 30, 7],
  target: [23, 17] };

function frame(size, seed) {
  const bytes = new Uint8Array(size);
  let state = seed >>> 0;
  for (let k = 0; k < size; k += 1) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    bytes[k] = state >>> 24;
  }
  return bytes;
}

describe("refused values", () => {
  // parameters, property, refused value, message the error must hold.
  const cases = [
    [{}, "tone", 64, "tone=64 refused: the strength must lie in -64..63"],
    [{}, "tone", -65, "tone=-65 refused: the strength must lie in -64..63"],
    [{}, "tone", 1.5, "tone=1.5 refused"],
    [{}, "quality", "cubic", 'quality="cubic" refused: "nearest" or "bilinear" or "bicubic"'],
    [{}, "filter", 2, 'filter=2 refused: "none" or "smooth" or "impulse" or "mosaic"'],
    [{}, "invert", 2, "invert=2 refused: true or false"],
    [{}, "mirrorX", "yes", 'mirrorX="yes" refused: true or false'],
    [{}, "grid", [3, 2, 38, 4, 1, 27, 36, 25],
      "grid=[3, 2, 38, 4, 1, 27, 36, 25] refused: TRX must be at most the origin width 37"],
    [{}, "grid", [3, 2, 34, 4, 1, 30, 36, 25], "BLY must be at most the origin height 29"],
    [{}, "grid", [-1, 2, 34, 4, 1, 27, 36, 25], "all values must be >= 0"],
    [{}, "grid", [3, 2, 34, 4], "four [x, y] corners TL, TR, BL, BR, or eight integers TLX, TLY"],
    [{}, "target", [0, 17], "target=[0, 17] refused: W must be > 0"],
    [{}, "target", [65536, 32768], "W x H must be at most 2147483647 pixels (65536 x 32768 is 2147483648)"],
    [{}, "window", [5, 0, 4, 10], "window=[5, 0, 4, 10] refused: X must be smaller than W"],
    [{ swapAxes: true }, "window", [0, 0, 17, 20], "with swapAxes the window must lie inside the square of the smaller target side (17)"],
    [{ window: [0, 0, 10, 10] }, "window", null, "once set it cannot be unset (use [0, 0, width, height]"],
    [{}, "cutIn", [40, 0, 40, 30], "cutIn=[40, 0, 40, 30] refused: X must be smaller than W"],
    [{ cutIn: [3, 0, 40, 30] }, "origin", [38, 29], "the window must fit inside the cutIn frame: X + W <= frame width (3 + 38 > 40)"],
    // Beyond int32: a wasm call would wrap it to 4 without a word.
    [{}, "perspective", [2 ** 32 + 4, 0, 0, 0], "(L, T, R, B): 4 integers in -2147483648 ... 2147483647"],
    [{}, "arc", [1, 2, 3], "arc=[1, 2, 3] refused"],
  ];
  for (const [extra, name, value, message] of cases) {
    test(`${name} = ${JSON.stringify(value)}`, () => {
      const r = lib.rectifier({ ...BASE, ...extra });
      const [ws, hs] = r.sourceSize;
      const src = frame(ws * hs, 5);
      const before = r.rectify(src);
      const stored = JSON.stringify(r.toCalibration());
      assert.throws(() => { r[name] = value; }, (error) => {
        assert.ok(error instanceof ParameterError, `${error}`);
        assert.equal(error.parameter, name);
        assert.ok(error.message.includes(message), error.message);
        return true;
      });
      // Nothing changed: neither the parameters nor the library's map.
      assert.equal(JSON.stringify(r.toCalibration()), stored);
      assert.deepEqual(r.rectify(src), before);
      r.close();
    });
  }

  // Every integer parameter at the ends of its range is accepted and
  // stored: parameters, property, value.
  const INT32_MAX = 2 ** 31 - 1;
  const INT32_MIN = -(2 ** 31);
  const accepted = [
    [{}, "tone", 63],
    [{}, "tone", -64],
    // TRX and BRX at the origin width 37, BLY and BRY at its height 29.
    [{}, "grid", [3, 2, 37, 4, 1, 29, 37, 29]],
    [{}, "grid", [0, 0, 37, 0, 0, 29, 37, 29]],
    [{}, "perspective", [INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN]],
    [{}, "arc", [INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN]],
    // The whole 23 x 17 output frame; X and Y at W - 1 and H - 1.
    [{}, "window", [0, 0, 23, 17]],
    [{}, "window", [22, 16, 23, 17]],
    [{ swapAxes: true }, "window", [0, 0, 17, 17]],
    // The origin window filling the full frame to its right and bottom edges.
    [{}, "cutIn", [3, 0, 40, 29]],
    [{ cutIn: [3, 0, 40, 30] }, "origin", [37, 30]],
    // Sizes of W * H = 2147483647 cells (a target's tables: see below).
    [{}, "origin", [INT32_MAX, 1]],
    [{}, "cutIn", [INT32_MAX - 1, 0, INT32_MAX, 1]],
    [{}, "window", [INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX]],
  ];
  for (const [extra, name, value] of accepted) {
    test(`${name} = ${JSON.stringify(value)} is accepted`, () => {
      const r = lib.rectifier({ ...BASE, ...extra });
      r[name] = value;
      assert.deepEqual(r[name], value);
      r.close();
    });
  }

  // The rule takes a target of 2147483647 cells; its 13 GB of tables can't
  // be had in the module, which the assignment says (no ParameterError).
  for (const value of [[INT32_MAX, 1], [1, INT32_MAX]]) {
    test(`target = ${JSON.stringify(value)} passes the rule and is refused for memory`, () => {
      const r = lib.rectifier({ ...BASE });
      assert.throws(() => { r.target = value; }, (error) =>
        !(error instanceof ParameterError) && error instanceof UnwarpError && error.status === -2);
      assert.deepEqual(r.target, BASE.target);
      r.close();
    });
  }

  test("positions and steps at the ends of their ranges", () => {
    const r = lib.rectifier(BASE);
    const [w, h] = r.outputSize;
    const all = r.sourcePositions(1);
    assert.deepEqual(r.sourcePosition(w - 1, h - 1), [all.xs[w * h - 1], all.ys[w * h - 1]]);
    const widest = r.sourcePositions(INT32_MAX);
    assert.deepEqual([widest.columns, widest.rows, widest.xs[0], widest.ys[0]], [1, 1, all.xs[0], all.ys[0]]);
    r.close();
  });

  test("an accepted value changes the result; repeating it changes nothing", () => {
    const r = lib.rectifier(BASE);
    const src = frame(37 * 29, 6);
    const first = r.rectify(src);
    r.grid = [4, 2, 34, 4, 1, 27, 36, 25];
    const moved = r.rectify(src);
    assert.notDeepEqual(moved, first);
    r.grid = [[4, 2], [34, 4], [1, 27], [36, 25]];
    assert.deepEqual(r.rectify(src), moved);
    r.close();
  });
});

describe("library statuses", () => {
  test("a bicubic map on a 3-row source cannot rectify", () => {
    const r = lib.rectifier({ origin: [8, 3], quality: "bicubic" });
    assert.throws(() => r.rectify(new Uint8Array(24)), (error) => {
      assert.ok(error instanceof UnwarpError);
      assert.equal(error.status, E_PARAM);
      assert.match(error.message, /^rectify: no usable sampling map .* bicubic 4/);
      return true;
    });
    r.quality = "bilinear";
    assert.equal(r.rectify(new Uint8Array(24)).length, 24);
  });

  test("a window left outside the output frame by a smaller target", () => {
    const r = lib.rectifier({ ...BASE, window: [4, 2, 19, 15] });
    r.target = [18, 17];
    assert.throws(() => r.rectify(frame(37 * 29, 1)),
      { name: "UnwarpError", message: "window [4, 2, 19, 15] lies outside the 18x17 output frame" });
  });

  test("the colour path needs nearest sampling", () => {
    const r = lib.rectifier({ ...BASE, quality: "bilinear" });
    assert.throws(() => r.rectifyMosaic(frame(37 * 29, 2)),
      { name: "ParameterError", message: /colour output exists for nearest sampling only/ });
  });

  test("a closed rectifier refuses every call", () => {
    const r = lib.rectifier(BASE);
    r.close();
    r.close();
    for (const call of [() => r.rectify(frame(37 * 29, 3)), () => { r.tone = 3; }, () => r.sourcePosition(0, 0)]) {
      assert.throws(call, (error) => error instanceof UnwarpError && error.status === E_HANDLE);
    }
  });

  test("unknown parameters are named", () => {
    assert.throws(() => lib.rectifier({ origin: [4, 4], swap_axes: true }),
      { name: "TypeError", message: /^unknown parameter\(s\) swap_axes; accepted: cutIn, origin/ });
  });
});

describe("bad arrays", () => {
  const expected = "frame must be a Uint8Array of 1073 bytes (37x29, gray) or an ImageData of 37x29";
  // argument, error type, message ending.
  const cases = [
    [new Uint8Array(1072), RangeError, `${expected}, got 1072 bytes`],
    [new Uint8Array(1074), RangeError, `${expected}, got 1074 bytes`],
    [new Uint16Array(1073), TypeError, `${expected}, got Uint16Array`],
    [new Uint8ClampedArray(1073), TypeError, `${expected}, got Uint8ClampedArray`],
    [Array(1073).fill(0), TypeError, `${expected}, got object`],
    [null, TypeError, `${expected}, got null`],
    [{ width: 29, height: 37, data: new Uint8ClampedArray(1073 * 4) }, RangeError,
      `${expected}, got an ImageData of 29x37`],
    // The right number of bytes, one side wrong.
    [{ width: 37, height: 28, data: new Uint8ClampedArray(1073 * 4) }, RangeError,
      `${expected}, got an ImageData of 37x28`],
    [{ width: 36, height: 29, data: new Uint8ClampedArray(1073 * 4) }, RangeError,
      `${expected}, got an ImageData of 36x29`],
    // The right sides, one pixel short.
    [{ width: 37, height: 29, data: new Uint8ClampedArray(1072 * 4) }, RangeError,
      `${expected}, got an ImageData of 37x29`],
  ];
  for (const [value, type, message] of cases) {
    test(message.slice(expected.length + 2), () => {
      const r = lib.rectifier(BASE);
      assert.throws(() => r.rectify(value), (error) => error instanceof type && error.message === message);
    });
  }

  test("out of the wrong size, and references of the wrong size", () => {
    const r = lib.rectifier(BASE);
    assert.throws(() => r.rectify(frame(1073, 1), new Uint8Array(23 * 17 + 1)),
      { name: "RangeError", message: "out must be a Uint8Array of 391 bytes (23x17)" });
    assert.throws(() => { r.dark = new Uint8Array(10); }, { name: "RangeError", message: /^dark must be a Uint8Array of 1073 bytes/ });
    assert.equal(r.dark, null);
  });

  test("positions outside the output window", () => {
    const r = lib.rectifier(BASE);
    for (const [x, y, message] of [[23, 0, "x=23 must be an integer in 0 ... 22"], [0, -1, "y=-1 must be an integer in 0 ... 16"],
      [0.5, 0, "x=0.5 must be"]]) {
      assert.throws(() => r.sourcePosition(x, y), (error) => error instanceof RangeError && error.message.startsWith(message));
    }
  });
});

describe("frames and positions", () => {
  test("gray conversion: BT.601 weights in 1/256, gray pixels unchanged", () => {
    const rgba = new Uint8ClampedArray(4 * 262);
    for (let v = 0; v < 256; v += 1) rgba.set([v, v, v, v], 4 * v);
    // Pure colours, a mixed one, and two sums just at and below a half step
    // (29 * 128 + 128 = 15 * 256): the rounding is exactly +128, then down.
    rgba.set([255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 10, 200, 30, 255, 0, 0, 128, 255,
      0, 0, 127, 255], 4 * 256);
    const gray = grayFromRgba(rgba, 262);
    for (let v = 0; v < 256; v += 1) assert.equal(gray[v], v);
    assert.deepEqual([...gray.subarray(256)], [77, 149, 29, 124, 15, 14]);
  });

  test("an ImageData frame gives the bytes of its gray Uint8Array", () => {
    const r = lib.rectifier({ ...BASE, quality: "bicubic", tone: 20 });
    const gray = frame(1073, 9);
    const image = imageDataFromGray(gray, 37, 29);
    assert.deepEqual(r.rectify(image), r.rectify(gray));
    // The caller's frame is not conditioned in place.
    assert.deepEqual(gray, frame(1073, 9));
  });

  test("sourcePositions holds every step-th sourcePosition", () => {
    const r = lib.rectifier({ ...BASE, mirrorX: true });
    const { columns, rows, xs, ys } = r.sourcePositions(4);
    assert.deepEqual([columns, rows], [6, 5]);
    for (let j = 0; j < rows; j += 1) {
      for (let i = 0; i < columns; i += 1) {
        assert.deepEqual(r.sourcePosition(4 * i, 4 * j), [xs[j * columns + i], ys[j * columns + i]]);
      }
    }
    // The map's corners lie near the quadrilateral's corners, mirrored.
    assert.ok(Math.abs(r.sourcePosition(22, 0)[0] - 3) <= 2, `${r.sourcePosition(22, 0)}`);
  });

  test("a frame larger than the module's first memory", () => {
    // 20 MB of source and output: the module's memory grows during the call.
    const r = lib.rectifier({ origin: [4000, 3000], target: [2000, 1500] });
    const out = r.rectify(new Uint8Array(4000 * 3000).fill(77));
    const values = new Map();
    for (const v of out) values.set(v, (values.get(v) ?? 0) + 1);
    // Everything but the few cells on the 5 x 5 background patch.
    assert.deepEqual([...values.keys()].sort((a, b) => a - b), [10, 77]);
    assert.ok(values.get(10) <= 9, `${values.get(10)}`);
  });

  test("the colour path gives three planes of the window size", () => {
    const r = lib.rectifier({ ...BASE, window: [2, 3, 15, 11] });
    const { red, green, blue } = r.rectifyMosaic(frame(1073, 4));
    for (const plane of [red, green, blue]) assert.equal(plane.length, 165);
    assert.notDeepEqual(red, green);
  });
});

describe("calibration objects", () => {
  test("round trip through the file text", () => {
    const r = lib.rectifier({ cutIn: [16, 12, 320, 240], origin: [288, 216],
      grid: [30, 14, 248, 40, 18, 196, 240, 174], target: [240, 160], perspective: [4, -14, -4, -10],
      quality: "bicubic", tone: -7, filter: "smooth", mirrorY: true, window: [1, 2, 100, 50] });
    const text = calibrationText(r.toCalibration());
    assert.match(text, /^\{\n {2}"cut-in": \[16, 12, 320, 240\],\n {2}"origin": \[288, 216\],\n/);
    const { parameters, rgb } = parametersFromCalibration(JSON.parse(text));
    assert.equal(rgb, false);
    const again = lib.rectifier(parameters);
    assert.deepEqual(again.toCalibration(), r.toCalibration());
  });

  // content, message.
  const cases = [
    [{ grids: [] }, 'page.json: unknown key "grids"; known keys: cut-in, origin, grid, perspective, ' +
      "quality, tone, filter, invert, swap-axes, mirror-x, mirror-y, target, window, rgb"],
    [{ grid: [1, 2, 3] }, 'page.json: "grid" must be an array of 8 integers, not [1,2,3]'],
    [{ origin: [1.5, 2] }, 'page.json: "origin" must be an array of 2 integers, not [1.5,2]'],
    [{ tone: "3" }, 'page.json: "tone" must be an integer, not "3"'],
    [{ quality: 1 }, 'page.json: "quality" must be a string, not 1'],
    [{ invert: 1 }, 'page.json: "invert" must be true or false, not 1'],
    [[1, 2], "page.json: a calibration file holds one JSON object"],
  ];
  for (const [content, message] of cases) {
    test(message, () => {
      assert.throws(() => parametersFromCalibration(content, "page.json"), { name: "TypeError", message });
    });
  }
});

describe("calibration file text", () => {
  // text, what it holds, or the message it is refused with.
  const cases = [
    ['{"tone": 1}', { parameters: { tone: 1 }, rgb: false }],
    ['{"tone": -0}', { parameters: { tone: -0 }, rgb: false }],
    ['{"tone": 1.0}', 'page.json: "tone" must be an integer, not 1.0'],
    ['{"tone": 1e2}', 'page.json: "tone" must be an integer, not 1e2'],
    ['{"origin": [2E1, 3]}', 'page.json: "origin" must be an array of 2 integers, not [2E1,3]'],
    ['{"quality": 0.5}', 'page.json: "quality" must be a string, not 0.5'],
    // A string is no number, whatever it holds.
    ['{"quality": "1.5"}', { parameters: { quality: "1.5" }, rgb: false }],
    ['{"quality": "a\\"1.5"}', { parameters: { quality: 'a"1.5' }, rgb: false }],
    ['{"tone": ', /^page\.json: not valid JSON/],
  ];
  for (const [text, expected] of cases) {
    test(text, () => {
      const read = () => parametersFromCalibration(readCalibrationText(text, "page.json"), "page.json");
      if (typeof expected === "object" && !(expected instanceof RegExp)) {
        assert.deepEqual(read(), expected);
      } else {
        assert.throws(read, { name: "TypeError", message: expected });
      }
    });
  }
});

describe("calibration file text as the page imports it", () => {
  // text, message: what JSON.parse hides, and what the tool quotes short.
  const long = "k".repeat(5000);
  const cases = [
    ['{"tone": 5, "origin": [16, 12], "tone": 6}', 'f.json: duplicate key "tone"; each key may appear once'],
    ['{"grid": [1, 2, 3, 4, 5, 6, 7, 8], "window": {"a": 1, "a": 2}}', 'f.json: duplicate key "a"'],
    ['{"tone": 1.0}', 'f.json: "tone" must be an integer, not 1.0'],
    ['{"grid": [1, 2, 3, 4, 5, 6, 7, 8e0]}', 'f.json: "grid" must be an array of 8 integers, not [1, 2, 3, 4, 5, 6, 7, 8e0]'],
    ['{"target": [320, 2.4E2]}', 'f.json: "target" must be an array of 2 integers, not [320, 2.4E2]'],
    [`{"${long}": 1}`, `f.json: unknown key "${"k".repeat(40)}"... (5000 bytes); known keys: cut-in`],
    [`{"tone": "${"v".repeat(5000)}"}`, `f.json: "tone" must be an integer, not "${"v".repeat(39)}...`],
    ['{"tone": ', "f.json: not valid JSON ("],
  ];
  for (const [text, message] of cases) {
    test(message.slice(0, 80), () => {
      assert.throws(() => parametersFromCalibrationText(text, "f.json"), (error) => {
        assert.ok(error.message.startsWith(message), error.message.slice(0, 200));
        assert.ok(error.message.length < 400, "quoted short");
        return true;
      });
    });
  }

  test("keys and brackets inside strings, and integers, are read as written", () => {
    const { parameters } = parametersFromCalibrationText(
      '{"quality": "a,b:\\"}{[", "tone": -3, "grid": [1, 2, 3, 4, 5, 6, 7, 8], "invert": true}', "f.json");
    assert.deepEqual(parameters, { quality: 'a,b:"}{[', tone: -3, grid: [1, 2, 3, 4, 5, 6, 7, 8], invert: true });
  });
});

describe("photo sizes from their headers", () => {
  const bytes = (...parts) => Uint8Array.from(parts.flat());
  const be32 = (v) => [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
  const le16 = (v) => [v & 255, v >>> 8];
  const le32 = (v) => [...le16(v & 0xffff), ...le16(v >>> 16)];
  const ascii = (text) => [...text].map((c) => c.charCodeAt(0));
  const cases = [
    ["PNG", bytes([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10], be32(13), ascii("IHDR"), be32(20000), be32(15000), [8, 0, 0, 0, 0]), [20000, 15000]],
    ["JPEG behind an APP segment", bytes([0xff, 0xd8, 0xff, 0xe1, 0, 6, 1, 2, 3, 4, 0xff, 0xc2, 0, 11, 8, 0x3a, 0x98, 0x4e, 0x20, 1, 0, 0]), [20000, 15000]],
    ["GIF", bytes(ascii("GIF89a"), le16(640), le16(480), [0, 0]), [640, 480]],
    ["BMP stored top-down", bytes(ascii("BM"), new Array(16).fill(0), le32(7000), le32(-9000)), [7000, 9000]],
    ["WebP lossless", bytes(ascii("RIFF"), le32(0), ascii("WEBPVP8L"), le32(0), [0x2f], le32((9999 - 1) | ((4999 - 1) << 14)), new Array(8).fill(0)), [9999, 4999]],
    ["WebP extended", bytes(ascii("RIFF"), le32(0), ascii("WEBPVP8X"), le32(10), [0, 0, 0, 0], [0x1f, 0x4e, 0], [0x0f, 0x27, 0]), [20000, 10000]],
    ["unknown", bytes(ascii("II*\0"), new Array(30).fill(0)), null],
  ];
  for (const [name, header, size] of cases) {
    test(name, () => assert.deepEqual(imageSize(header), size));
  }
});

describe("the refusals every surface words alike", () => {
  const { cases } = JSON.parse(readFileSync(path.join(checkout, "params", "refusals.json"), "utf8"));
  const names = new Map(SHEET.map((row) => [row.sheet, row.name]));
  const valueOf = (value) => {
    if (typeof value !== "string") return value;
    const [, name, sign, offset] = value.match(/^([A-Z_]+)([+-])(\d+)$/);
    return LIMITS[name] + (sign === "+" ? 1 : -1) * Number(offset);
  };
  const sentence = (text) => text.replace(/\{(@?)([A-Za-z_]+)\}/g,
    (whole, at, name) => (at ? names.get(name) : String(LIMITS[name])));
  for (const c of cases) {
    test(c.name, () => {
      const parameters = {};
      for (const [name, value] of Object.entries(c.with)) parameters[names.get(name)] = valueOf(value);
      parameters[names.get(c.parameter)] = valueOf(c.value);
      assert.throws(() => lib.rectifier(parameters), (error) => {
        assert.ok(error instanceof ParameterError, `${error}`);
        assert.equal(error.parameter, names.get(c.parameter));
        assert.equal(error.accepted, sentence(c.says));
        return true;
      });
    });
  }
});

describe("the README", () => {
  test("its JavaScript example runs as written and throws what it says", async () => {
    const readme = readFileSync(path.join(checkout, "README.md"), "utf8");
    const section = readme.slice(readme.indexOf("**From JavaScript.**"));
    const start = section.indexOf("```js\n") + 6;
    const lines = section.slice(start, section.indexOf("\n```", start)).split("\n");
    assert.match(lines[0], /^import \{ loadUnwarp \} from "\.\/unwarp\.js";/);
    const last = lines[lines.length - 1];
    const [, claimed] = last.match(/\/\/ throws ParameterError: (.*)$/);
    const AsyncFunction = (async () => {}).constructor;
    const run = new AsyncFunction("loadUnwarp", "createUnwarpModule", "frame",
      `${lines.slice(1, -1).join("\n")}\nreturn { r, gray, sx, sy };`);
    const { loadUnwarp } = await import("../unwarp.js");
    const { r, gray, sx, sy } = await run(loadUnwarp, wasmFactory(), new Uint8Array(640 * 480));
    assert.equal(gray.length, 512 * 384);
    // The first output pixel samples near the top-left corner (40, 30).
    assert.ok(Math.abs(sx - 40) <= 2 && Math.abs(sy - 30) <= 2, `${sx}, ${sy}`);
    assert.throws(() => new Function("r", last)(r), { name: "ParameterError", message: claimed });
  });
});

describe("memory", () => {
  test("a target whose tables can't be had is refused at assignment and changes nothing", () => {
    const fresh = () => lib.rectifier({ ...BASE });
    for (const [make, previous] of [[fresh, [23, 17]],
      [() => lib.rectifier({ origin: [37, 29] }), [37, 29]]]) {
      const r = make();
      const before = r.rectify(frame(37 * 29, 4));
      assert.throws(() => { r.target = [40000, 40000]; }, (error) =>
        error instanceof UnwarpError && error.status === -2 &&
        /target=\[40000, 40000\]: not enough memory in the module for the tables of a 40000x40000 map .*; the previous values are kept/.test(error.message));
      assert.deepEqual(r.target, previous);
      assert.deepEqual(r.rectify(frame(37 * 29, 4)), before);
      r.tone = 12;  // later assignments rebuild the kept map
      assert.deepEqual(r.outputSize, previous);
      r.close();
    }
    // With no target before, the context is the one it was.
    const bare = lib.rectifier({ quality: "bilinear" });
    assert.throws(() => { bare.target = [40000, 40000]; }, /not enough memory in the module/);
    assert.equal(bare.target, null);
    bare.origin = [37, 29];
    bare.grid = BASE.grid;
    bare.target = [23, 17];
    const same = lib.rectifier({ quality: "bilinear", origin: [37, 29], grid: BASE.grid, target: [23, 17] });
    assert.deepEqual(bare.rectify(frame(37 * 29, 5)), same.rectify(frame(37 * 29, 5)));
    bare.close();
    same.close();
  });

  test("out and frames inside the module's own memory are refused", () => {
    const r = lib.rectifier({ ...BASE });
    const inside = lib.module.HEAPU8.subarray(0, 23 * 17);
    const kept = Uint8Array.from(inside);
    assert.throws(() => r.rectify(frame(37 * 29, 1), inside), (error) =>
      error instanceof RangeError && /out must not be a view of the module's own memory/.test(error.message));
    assert.deepEqual(lib.module.HEAPU8.subarray(0, 23 * 17), kept);
    assert.throws(() => r.rectify(lib.module.HEAPU8.subarray(64, 64 + 37 * 29)),
      /frame must not be a view of the module's own memory/);
    // The module still works.
    const fresh = lib.rectifier({ ...BASE });
    assert.deepEqual(r.rectify(frame(37 * 29, 1)), fresh.rectify(frame(37 * 29, 1)));
    r.close();
    fresh.close();
  });

  test("rectifiers dropped without close() are freed by the garbage collector", async () => {
    v8.setFlagsFromString("--expose-gc");
    const collect = vm.runInNewContext("gc");
    // Each holds 24 MB of tables: 120 of them are more than the module's
    // memory (2 GB at most) holds at once.
    for (let round = 0; round < 6; round += 1) {
      for (let k = 0; k < 20; k += 1) lib.rectifier({ origin: [2000, 2000] });
      collect();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const r = lib.rectifier({ origin: [1000, 1000] });
    assert.equal(r.rectify(frame(1000 * 1000, 1)).length, 1000 * 1000);
    r.close();
  });
});
