// Finding the board (web/board.js with OpenCV's JavaScript build) on
// chessboards drawn here through a known plane projection with 4 x 4
// supersampling: every inner corner is found within a quarter pixel in the
// pattern's order, upright whichever way the board is turned, also when the
// board's outer black squares merge with a dark background, a board of
// another pattern is told by its size, and a picture without a board gives
// none.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { before, describe, test } from "node:test";

import { findBoard, upright } from "../board.js";
import { applyHomography, homography } from "../fit.js";

const WIDTH = 320, HEIGHT = 240;
// Pixels: OpenCV's own corner refinement leaves 0.19 px on the slanted
// board below (the window straddles squares of different sizes there).
const CORNER_BOUND = 0.25;
let cv;

before(async () => {
  cv = createRequire(import.meta.url)("@techstark/opencv-js");
  if (!cv.Mat) await new Promise((resolve) => { cv.onRuntimeInitialized = resolve; });
});

// A board of columns x rows inner corners whose corner (i, j) lands at
// the projection of (i, j) through the homography from the four board
// corners to `quad` (TL, TR, BL, BR in pixels). Squares reach one square
// beyond the inner corners, a white border one more, except below the
// board when `darkBelow` (the black squares there merge with the dark).
function drawBoard(columns, rows, quad, { darkBelow = false } = {}) {
  const h = homography([[0, 0], [columns - 1, 0], [0, rows - 1], [columns - 1, rows - 1]], quad);
  const inverse = homography(quad, [[0, 0], [columns - 1, 0], [0, rows - 1], [columns - 1, rows - 1]]);
  const gray = new Uint8Array(WIDTH * HEIGHT);
  for (let y = 0; y < HEIGHT; y += 1) {
    for (let x = 0; x < WIDTH; x += 1) {
      let sum = 0;
      for (let k = 0; k < 16; k += 1) {
        const [u, v] = applyHomography(inverse, [x + ((k % 4) + 0.5) / 4 - 0.5, y + (Math.floor(k / 4) + 0.5) / 4 - 0.5]);
        const inSquares = u > -1 && u < columns && v > -1 && v < rows;
        const inBorder = u > -2 && u < columns + 1 && v > -2 && v < rows + 1;
        if (inSquares) sum += (Math.floor(u) + Math.floor(v)) % 2 === 0 ? 30 : 225;
        else if (darkBelow && v >= rows) sum += 30;
        else sum += inBorder ? 225 : 90;
      }
      gray[y * WIDTH + x] = Math.round(sum / 16);
    }
  }
  const truth = [];
  for (let j = 0; j < rows; j += 1) {
    truth.push([]);
    for (let i = 0; i < columns; i += 1) truth[j].push(applyHomography(h, [i, j]));
  }
  return { gray, truth };
}

function largestError(found, truth) {
  let worst = 0;
  found.forEach((row, j) => row.forEach(([x, y], i) => {
    worst = Math.max(worst, Math.hypot(x - truth[j][i][0], y - truth[j][i][1]));
  }));
  return worst;
}

const SLANTED = [[60, 50], [262, 38], [48, 196], [275, 205]];

describe("finding the board", () => {
  // Name, pattern drawn, corners (TL, TR, BL, BR of the drawn board), the
  // pattern asked for, the upright truth from the drawn one.
  const turnRight = (t) => upright(t);
  const cases = [
    ["slanted", [7, 5], SLANTED, [7, 5]],
    ["asked as rows x columns", [7, 5], SLANTED, [5, 7]],
    ["largest found", [7, 5], SLANTED, null],
    ["a quarter turn", [6, 4], [[250, 40], [240, 210], [80, 50], [70, 200]], [6, 4]],
    ["upside down", [6, 4], [[260, 200], [60, 190], [250, 50], [70, 40]], [6, 4]],
  ];
  for (const [name, [columns, rows], quad, pattern] of cases) {
    test(`${name}: every corner within a quarter pixel, upright`, () => {
      const { gray, truth } = drawBoard(columns, rows, quad);
      const { grid } = findBoard(cv, gray, WIDTH, HEIGHT, pattern);
      assert.notEqual(grid, null);
      const expected = turnRight(truth);
      assert.deepEqual([grid[0].length, grid.length], [expected[0].length, expected.length]);
      assert.ok(largestError(grid, expected) < CORNER_BOUND, `off by ${largestError(grid, expected)} px`);
      // Upright: the first row runs left to right above the second.
      assert.ok(grid[0][1][0] > grid[0][0][0] && grid[1][0][1] > grid[0][0][1]);
    });
  }

  test("a board whose black squares at the bottom merge with the dark is found whole", () => {
    const { gray, truth } = drawBoard(7, 5, SLANTED, { darkBelow: true });
    const { grid } = findBoard(cv, gray, WIDTH, HEIGHT, [7, 5]);
    assert.notEqual(grid, null);
    assert.ok(largestError(grid, truth) < CORNER_BOUND, `off by ${largestError(grid, truth)} px`);
  });

  test("another pattern finds no board but tells the one seen", () => {
    const { gray } = drawBoard(7, 5, SLANTED);
    for (const pattern of [[6, 5], [9, 6], [7, 7]]) {
      const { grid, seen } = findBoard(cv, gray, WIDTH, HEIGHT, pattern);
      assert.equal(grid, null, String(pattern));
      assert.deepEqual(seen, [7, 5], String(pattern));
    }
  });

  test("a picture without a board gives none", () => {
    const gray = new Uint8Array(WIDTH * HEIGHT);
    for (let k = 0; k < gray.length; k += 1) {
      const x = k % WIDTH, y = Math.floor(k / WIDTH);
      gray[k] = Math.round(128 + 100 * Math.sin(Math.hypot(x - 150, y - 110) / 6));
    }
    assert.deepEqual(findBoard(cv, gray, WIDTH, HEIGHT, [7, 5]), { grid: null, seen: null });
    assert.deepEqual(findBoard(cv, gray, WIDTH, HEIGHT, null), { grid: null, seen: null });
  });
});
