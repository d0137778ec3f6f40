// The page's calibration fit and residual figure against the Python
// package's unwarp-calibrate: for the same detected corners of real
// chessboard photos the fit gives the same whole-number calibration and
// margins, and the residuals through the library's map the same RMS and
// maximum as the tool reports.
//
// UNWARP_TOOL: the native unwarp tool, beside whose folder the library
// libunwarp.so.1 lies (default build/web-native/bin/unwarp).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { before, describe, test } from "node:test";

import { BoardLayout, calibrateFromCorners, roundHalfEven, samplingPoint } from "../fit.js";
import { residualFigure } from "../residuals.js";
import { checkout, loadLibrary } from "./wasm_module.js";

const TOOL = path.resolve(process.env.UNWARP_TOOL ?? path.join(checkout, "build", "web-native", "bin", "unwarp"));
const LIBRARY = path.join(path.dirname(TOOL), "..", "libunwarp.so.1");
const PHOTOS = ["left01.jpg", "left02.jpg", "left03.jpg", "left04.jpg", "left08.jpg"].map((name) => path.join(checkout, "python", "tests", "data", name));

// What unwarp-calibrate finds and fits for each photo at pattern 9x6.
function toolResults() {
  const script = `
import json, sys
from unwarp.calibrate import calibrate
out = []
for name in sys.argv[1:]:
    r = calibrate(name, "9x6")
    c = r.calibration
    out.append({"points": r.board.points.tolist(), "origin": list(c.origin), "grid": list(c.grid),
                "perspective": list(c.perspective), "target": list(c.target),
                "margins": list(r.layout.margins), "rms": r.rms, "maximum": r.maximum})
print(json.dumps(out))
`;
  const text = execFileSync("/usr/bin/python3", ["-c", script, ...PHOTOS], {
    env: { ...process.env, PYTHONPATH: path.join(checkout, "python"), UNWARP_LIBRARY: LIBRARY },
  });
  return JSON.parse(text);
}

let lib, expected;
before(async () => {
  lib = await loadLibrary();
  expected = toolResults();
});

describe("the fit, on the tool's detected corners", () => {
  test("gives the tool's calibration and margins for every photo", () => {
    for (const [k, tool] of expected.entries()) {
      const fitted = calibrateFromCorners(tool.points, tool.origin);
      const name = path.basename(PHOTOS[k]);
      assert.deepEqual([fitted.grid, fitted.perspective, fitted.target, fitted.layout.margins],
        [tool.grid, tool.perspective, tool.target, tool.margins], name);
    }
  });

  test("the residual figure matches the tool's RMS and maximum", () => {
    for (const [k, tool] of expected.entries()) {
      const rows = tool.points.length, columns = tool.points[0].length;
      const layout = new BoardLayout(columns, rows, tool.margins);
      const figure = residualFigure(lib, tool, layout, tool.points);
      const name = path.basename(PHOTOS[k]);
      assert.ok(Math.abs(figure.rms - tool.rms) < 1e-9, `${name}: RMS ${figure.rms} vs ${tool.rms}`);
      assert.ok(Math.abs(figure.maximum - tool.maximum) < 1e-9, `${name}: max ${figure.maximum} vs ${tool.maximum}`);
    }
  });

  test("a corner off by whole pixels moves the fit and raises the residual", () => {
    const tool = expected[0];
    const moved = tool.points.map((row, j) => row.map(([x, y], i) => (i === 0 && j === 0 ? [x - 6, y + 4] : [x, y])));
    const fitted = calibrateFromCorners(moved, tool.origin);
    const layout = new BoardLayout(moved[0].length, moved.length, fitted.layout.margins);
    const figure = residualFigure(lib, { ...tool, ...fitted }, layout, moved);
    assert.ok(figure.maximum > tool.maximum, `max ${figure.maximum} for a corner 7 px off`);
    assert.deepEqual(figure.worst, [0, 0]);
  });
});

describe("the model", () => {
  test("with no tilt the map is the bilinear blend of the corners", () => {
    const p = [10, 20, 110, 25, 5, 90, 120, 100, 0, 0, 0, 0];
    for (const [u, v] of [[0, 0], [1, 0], [0, 1], [1, 1], [0.25, 0.5], [0.9, 0.3]]) {
      const [x, y] = samplingPoint(p, u, v);
      const blend = (a, b, c, d) => (a * (1 - u) + b * u) * (1 - v) + (c * (1 - u) + d * u) * v;
      assert.ok(Math.abs(x - blend(p[0], p[2], p[4], p[6])) < 1e-9, `x at ${u}, ${v}`);
      assert.ok(Math.abs(y - blend(p[1], p[3], p[5], p[7])) < 1e-9, `y at ${u}, ${v}`);
    }
  });

  test("halves round to the even neighbour, as the tool rounds", () => {
    const cases = [[0.5, 0], [1.5, 2], [2.5, 2], [-0.5, -0], [-1.5, -2], [2.4999, 2], [3.5001, 4], [7, 7]];
    for (const [x, want] of cases) assert.equal(roundHalfEven(x), want, String(x));
  });
});
