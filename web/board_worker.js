// Finds the chessboard off the page's main thread. OpenCV's JavaScript
// build (lib/opencv.js, served with the page) is loaded on the first
// request. A request {gray, width, height, pattern} is answered with
// {grid} (rows of [x, y], or null when no board of that pattern is found)
// or {error}.
let ready = null;

function openCv() {
  if (ready === null) {
    ready = (async () => {
      importScripts("lib/opencv.js");
      const cv = self.cv;
      if (!cv.Mat) await new Promise((resolve) => { cv.onRuntimeInitialized = resolve; });
      const { findBoard } = await import("./board.js");
      return { cv, findBoard };
    })();
  }
  return ready;
}

self.onmessage = async (event) => {
  const { gray, width, height, pattern } = event.data;
  try {
    const { cv, findBoard } = await openCv();
    self.postMessage({ grid: findBoard(cv, gray, width, height, pattern) });
  } catch (error) {
    self.postMessage({ error: String(error?.message ?? error) });
  }
};
