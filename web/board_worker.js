// Finds the chessboard and fits the calibration off the page's main
// thread. The board finder (lib/board_finder.js and .wasm, OpenCV's
// detectors) is loaded on the first request. A request {gray, rgba, width,
// height, pattern} (rgba the colour photo's samples or null, pattern
// [columns, rows] or null for the first common size found) is answered
// with {grid, why, detector, fit, milliseconds}: grid the detected corners
// (rows of [x, y]) or null, why the reason when there are none, fit the
// calibration {grid, perspective, target, margins}; or with {error}
// saying what failed.
let ready = null;

function load() {
  if (ready === null) {
    ready = (async () => {
      importScripts("lib/board_finder.js");
      const [finder, { findBoard, grayForBoard }, { calibrateFromCorners }] = await Promise.all([
        self.createBoardFinder({ locateFile: (file) => `lib/${file}` }),
        import("./board.js"), import("./fit.js")]);
      return { finder, findBoard, grayForBoard, calibrateFromCorners };
    })();
  }
  return ready;
}

self.onmessage = async (event) => {
  const { gray, rgba, width, height, pattern } = event.data;
  try {
    const { finder, findBoard, grayForBoard, calibrateFromCorners } = await load();
    const start = performance.now();
    // A colour photo is looked at in OpenCV's gray, as unwarp-calibrate does.
    const detected = rgba ? grayForBoard(finder, rgba, width, height) : gray;
    const { grid, why, detector } = findBoard(finder, detected, width, height, pattern);
    let fit = null;
    if (grid !== null) {
      const c = calibrateFromCorners(grid, [width, height]);
      fit = { grid: c.grid, perspective: c.perspective, target: c.target, margins: c.layout.margins };
    }
    self.postMessage({ grid, why, detector, fit, milliseconds: performance.now() - start });
  } catch (error) {
    if (error instanceof WebAssembly.RuntimeError) ready = null;  // an aborted module is loaded afresh
    self.postMessage({ error: String(error?.message ?? error) });
  }
};
