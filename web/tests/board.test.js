// The page's board finder (web/board.js on lib/board_finder.js, OpenCV
// built for WebAssembly) against unwarp-calibrate's detection (the Python
// package on python3-opencv), both given the same gray photo: on the 13
// real photos, turned, mirrored and cut, it finds the same corners with the
// same detector and turns them upright the same way, takes the same common
// size when no pattern is given, gives the same reason for no board of the
// pattern asked for, and turns a colour photo into the same gray.
//
// UNWARP_WASM_DIR: the scalar WebAssembly build's web/ folder, which holds
// board_finder.js (default build/wasm/web); UNWARP_TOOL: as for fit.test.js.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { findBoard, grayForBoard } from "../board.js";
import { checkout, wasmDirectory } from "./wasm_module.js";

const TOOL = path.resolve(process.env.UNWARP_TOOL ?? path.join(checkout, "build", "web-native", "bin", "unwarp"));
const LIBRARY = path.join(path.dirname(TOOL), "..", "libunwarp.so.1");
const DATA = path.join(checkout, "python", "tests", "data");
const PHOTOS = ["01", "02", "03", "04", "05", "06", "07", "08", "09", "11", "12", "13", "14"].map((n) => `left${n}.jpg`);
// Both sides run OpenCV 4.6 on the same samples; single-precision corners
// of a 640-pixel photo are apart by a few of their last bits at most.
const CORNER_BOUND = 1e-4;

// [name, photo, change, pattern]: the found boards, then the refusals.
const CASES = [
  ...PHOTOS.map((photo) => [photo, photo, null, [9, 6]]),
  ["left01 turned a quarter", "left01.jpg", "turn", [9, 6]],
  ["left02 mirrored", "left02.jpg", "mirror", [9, 6]],
  ["left12 with no pattern given", "left12.jpg", null, null],
  ["part of the board asked for", "left01.jpg", null, [7, 6]],
  ["a pattern the photo does not show", "left01.jpg", null, [9, 5]],
  ["the board cut by the photo's edge", "left01.jpg", "crop", [9, 6]],
  ["no board", "left01.jpg", "blank", [9, 6]],
  ["no board, no pattern given", "left01.jpg", "blank", null],
];

// The page's words for the tool's: the page has count fields for --pattern.
function inPageWords(message) {
  return message.replace(/^photo: /, "")
    .replace("wrong --pattern", "wrong pattern")
    .replace("(--pattern counts", "(the pattern counts")
    .replace(/pass --pattern (\d+)x(\d+)\)/, "enter $1 x $2)")
    .replace("give the board's inner corners with --pattern COLSxROWS", "enter the board's inner corners");
}

let finder, scratch, answers;

before(async () => {
  const directory = wasmDirectory();
  const factory = createRequire(import.meta.url)(path.join(directory, "board_finder.js"));
  finder = await factory({ wasmBinary: readFileSync(path.join(directory, "board_finder.wasm")) });
  scratch = mkdtempSync(path.join(tmpdir(), "unwarp-board-"));
  const cases = [...CASES.map(([, photo, change, pattern]) => ({ photo: path.join(DATA, photo), change, pattern })),
    { photo: path.join(DATA, "left01.jpg"), change: null, pattern: [7, 6], raw: true }];
  answers = JSON.parse(execFileSync("/usr/bin/python3", [path.join(checkout, "web", "tests", "tool_boards.py"), scratch], {
    input: JSON.stringify(cases),
    env: { ...process.env, PYTHONPATH: path.join(checkout, "python"), UNWARP_LIBRARY: LIBRARY },
  }).toString());
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const grayOf = (k) => new Uint8Array(readFileSync(path.join(scratch, `case-${k}.gray`)));

function assertSameCorners(found, expected, name) {
  assert.equal(found.length, expected.length, `${name}: rows`);
  found.forEach((row, j) => {
    assert.equal(row.length, expected[j].length, `${name}: columns`);
    row.forEach((p, i) => {
      const e = expected[j][i];
      assert.ok(Math.abs(p[0] - e[0]) <= CORNER_BOUND && Math.abs(p[1] - e[1]) <= CORNER_BOUND,
        `${name}: corner (${i}, ${j}) at ${p}, the tool's at ${e}`);
    });
  });
}

describe("the board finder, against unwarp-calibrate on the same photo", () => {
  for (const [k, [name, , , pattern]] of CASES.entries()) {
    test(name, () => {
      const tool = answers[k];
      const found = findBoard(finder, grayOf(k), tool.width, tool.height, pattern);
      if (tool.message !== undefined) {
        assert.equal(found.grid, null, `${name}: a board was found`);
        assert.equal(found.why, inPageWords(tool.message));
      } else {
        assert.equal(found.detector, tool.detector, name);
        assertSameCorners(found.grid, tool.points, name);
      }
    });
  }

  test("the classic detector and its corner refinement, where the sector-based one finds nothing", () => {
    // Only part of left01's board: the sector-based detector refuses it,
    // the classic one takes it, as unwarp-calibrate's first attempt does.
    const k = CASES.length;
    const tool = answers[k];
    assert.equal(tool.detector, "findChessboardCorners + cornerSubPix");
    const gray = grayOf(k);
    const pixels = finder._malloc(gray.length), corners = finder._malloc(16 * tool.corners.length);
    try {
      finder.HEAPU8.set(gray, pixels);
      assert.equal(finder._board_find(pixels, tool.width, tool.height, 7, 6, corners), 2);
      const flat = new Float64Array(finder.HEAPU8.buffer, corners, 2 * tool.corners.length);
      assertSameCorners([tool.corners.map((_, i) => [flat[2 * i], flat[2 * i + 1]])], [tool.corners], "7x6 on left01");
    } finally {
      finder._free(pixels);
      finder._free(corners);
    }
  });

  test("a colour photo becomes the gray unwarp-calibrate detects in", () => {
    const rgba = new Uint8Array(readFileSync(path.join(scratch, "colour.rgba")));
    const expected = new Uint8Array(readFileSync(path.join(scratch, "colour.gray")));
    assert.deepEqual(grayForBoard(finder, rgba, 64, 48), expected);
  });
});
