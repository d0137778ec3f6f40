// Finds the chessboard and fits the calibration off the page's main
// thread. OpenCV's JavaScript build (lib/opencv.js, served with the page)
// is loaded on the first request. A request {gray, width, height, pattern}
// (pattern [columns, rows] or null for the largest board) is answered with
// {grid, seen, fit, milliseconds}: grid the detected corners (rows of
// [x, y]) or null, seen the [columns, rows] of the largest board found at
// all, fit the calibration {grid, perspective, target, margins} or null;
// or with {error} saying why there is none.
let ready = null;

function load() {
  if (ready === null) {
    ready = (async () => {
      importScripts("lib/opencv.js");
      const cv = self.cv;
      if (!cv.Mat) await new Promise((resolve) => { cv.onRuntimeInitialized = resolve; });
      const [{ findBoard }, { calibrateFromCorners }] = await Promise.all([import("./board.js"), import("./fit.js")]);
      return { cv, findBoard, calibrateFromCorners };
    })();
  }
  return ready;
}

self.onmessage = async (event) => {
  const { gray, width, height, pattern } = event.data;
  try {
    const { cv, findBoard, calibrateFromCorners } = await load();
    const start = performance.now();
    const { grid, seen } = findBoard(cv, gray, width, height, pattern);
    let fit = null;
    if (grid !== null) {
      const c = calibrateFromCorners(grid, [width, height]);
      fit = { grid: c.grid, perspective: c.perspective, target: c.target, margins: c.layout.margins };
    }
    self.postMessage({ grid, seen, fit, milliseconds: performance.now() - start });
  } catch (error) {
    self.postMessage({ error: String(error?.message ?? error) });
  }
};
