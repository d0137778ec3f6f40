// The calibration page: a photo with the calibration quadrilateral and the
// sampling grid drawn on it, the library's parameters as controls, and the
// rectified result, rebuilt by the library (WebAssembly) on every change.
import {
  FILTERS, LIMITS, ParameterError, QUALITIES, UnwarpError, calibrationText, grayFromRgba,
  imageDataFromGray, imageDataFromPlanes, imageSize, loadUnwarp, MAX_PHOTO_PIXELS,
  parametersFromCalibration, parametersFromCalibrationText,
} from "./unwarp.js";
import { BoardLayout } from "./fit.js";
import { residualFigure } from "./residuals.js";

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];

// About this many sampling-grid lines across the longer side of the output,
// and the largest step between neighbouring positions that is still joined
// (a longer one leads to the background point), as in the tool's overlay.
const GRID_LINES = 12;
const LARGEST_JOINED_GAP = 8;
const TIMES_KEPT = 30;
// The largest photo the board is looked for in, in pixels.
const FIT_MAX_PIXELS = 2048 * 2048;
// Residual vectors are drawn this many times enlarged; their colour tells
// the residual in photo pixels: under GOOD, under FAIR, or beyond.
const RESIDUAL_ZOOM = 10;
const RESIDUAL_GOOD = 0.5;
const RESIDUAL_FAIR = 1.5;
// The layout in which the panes are stacked (as in style.css).
const STACKED = matchMedia("(max-width: 1100px)");

const page = {
  lib: null,
  rect: null,      // the Rectifier holding every accepted value
  photo: null,     // {width, height, gray, rgba (a colour photo's samples, or null), name}
  mosaic: false,   // the photo is a raw GRBG mosaic: the colour path
  scale: 1,        // CSS pixels per photo pixel
  drag: null,      // {corner, pointer, startX, startY, grid, dx, dy}
  move: null,      // a dragged corner's latest position, applied at the next frame
  shown: null,     // corner positions shown while a dragged value is refused
  pending: false,
  frames: 0,
  times: [],       // recent rectify times, ms
  mapTime: null,   // last setter with its map rebuild, ms
  board: null,     // after a fit: {photo, grid (detected corners, rows of [x, y]), layout}
  figure: null,    // the residual figure for the current values, or null
  worker: null,    // the board finder, started on the first fit
  fitting: false,
  fitAttempts: 0,  // fits tried (taken or refused), for the page's tests
  viewed: null,    // the photo the view's scale was last laid out for
};

// ---- refusals ---------------------------------------------------------------

function slotOf(name) {
  return ["invert", "swapAxes", "mirrorX", "mirrorY"].includes(name) ? "flags" : name;
}

function refuse(slot, message) {
  const p = $(`.refusal[data-for="${slot}"]`);
  if (p) p.textContent = message;
  else $("#page-error").textContent = message;
}

function clearRefusal(slot) {
  refuse(slot, "");
  for (const input of $$(`[data-slot="${slot}"]`)) input.classList.remove("refused");
}

function markRefused(slot) {
  for (const input of $$(`[data-slot="${slot}"]`)) input.classList.add("refused");
}

// The tool refuses an image whose size differs from the source frame.
function sizeMismatch(rect) {
  if (!page.photo) return null;
  const [ws, hs] = rect.sourceSize;
  if (ws === page.photo.width && hs === page.photo.height) return null;
  return `the source frame would be ${ws}x${hs} but the photo is ${page.photo.width}x${page.photo.height}` +
    (page.rect?.cutIn ? "" : " (a smaller origin window needs cut-in)");
}

// Stores one value through the library. A refused value is shown next to
// its control in the library's words; the last good image stays.
function set(name, value) {
  const slot = slotOf(name);
  const before = page.rect[name];
  try {
    const t0 = performance.now();
    page.rect[name] = value;
    page.mapTime = performance.now() - t0;
  } catch (error) {
    if (!(error instanceof ParameterError)) throw error;
    refuse(slot, error.message);
    markRefused(slot);
    return false;
  }
  const mismatch = sizeMismatch(page.rect);
  if (mismatch !== null) {
    page.rect[name] = before;
    refuse(slot, `${name}=[${value}] refused: ${mismatch}`);
    markRefused(slot);
    return false;
  }
  clearRefusal(slot);
  scheduleRender();
  return true;
}

// The accepted values as Rectifier parameters.
function currentParameters() {
  return parametersFromCalibration(page.rect.toCalibration()).parameters;
}

// A new context from a full parameter set: for values the library cannot
// unset (cut-in, window) and for a new photo or calibration file.
function replace(parameters, slot) {
  let next;
  try {
    next = page.lib.rectifier(parameters);
  } catch (error) {
    if (!(error instanceof ParameterError)) throw error;
    refuse(slot ?? slotOf(error.parameter), error.message);
    return false;
  }
  const mismatch = sizeMismatch(next);
  if (mismatch !== null) {
    next.close();
    refuse(slot, mismatch);
    return false;
  }
  page.rect?.close();
  page.rect = next;
  for (const p of $$(".refusal")) p.textContent = "";
  for (const input of $$(".refused")) input.classList.remove("refused");
  page.shown = null;
  scheduleRender();
  return true;
}

// ---- photos -------------------------------------------------------------------

async function decodeImage(blob, name) {
  // The file's own values: no colour management, no premultiplication.
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
  const pixels = bitmap.width * bitmap.height;
  // A colour photo the board may be looked for in keeps its samples: the
  // board finder turns them gray as unwarp-calibrate does.
  const rgba = pixels <= FIT_MAX_PIXELS && hasColour(data) ? data : null;
  return { width: bitmap.width, height: bitmap.height, gray: grayFromRgba(data, pixels), rgba, name };
}

function hasColour(rgba) {
  for (let p = 0; p < rgba.length; p += 4) {
    if (rgba[p] !== rgba[p + 1] || rgba[p + 1] !== rgba[p + 2]) return true;
  }
  return false;
}

// A quadrilateral a tenth inside the photo, and a target of its size.
function defaultsFor(photo) {
  const { width: w, height: h } = photo;
  const mx = Math.floor(w / 10), my = Math.floor(h / 10);
  const keep = page.rect ? currentParameters() : {};
  const options = {};
  for (const key of ["quality", "tone", "filter", "invert", "mirrorX", "mirrorY"]) {
    if (keep[key] !== undefined) options[key] = keep[key];
  }
  return { ...options, origin: [w, h], grid: [mx, my, w - 1 - mx, my, mx, h - 1 - my, w - 1 - mx, h - 1 - my],
    target: [w - 2 * mx, h - 2 * my] };
}

function showPhoto(photo, mosaic) {
  const previous = { photo: page.photo, mosaic: page.mosaic };
  page.photo = photo;
  page.mosaic = mosaic;
  if (page.rect && sizeMismatch(page.rect) === null) {
    clearRefusal("photo");
  } else if (!replace(defaultsFor(photo), "photo")) {
    Object.assign(page, previous);
    return false;
  }
  forgetBoard();
  const canvas = $("#photo");
  canvas.width = photo.width;
  canvas.height = photo.height;
  canvas.getContext("2d").putImageData(imageDataFromGray(photo.gray, photo.width, photo.height), 0, 0);
  $("#photo-info").textContent = `${photo.name}: ${photo.width}x${photo.height}` +
    (mosaic ? ", raw GRBG mosaic (colour path, nearest sampling only)" : ", gray");
  $("#raw-w").value = photo.width;
  $("#raw-h").value = photo.height;
  layoutPhoto();
  scheduleRender();
  return true;
}

async function loadPhotoFile(file) {
  // The size is in the header: a photo beyond the limit is refused before
  // the browser decodes it (which takes seconds and gigabytes).
  const size = imageSize(new Uint8Array(await file.slice(0, 65536).arrayBuffer()));
  if (size !== null && size[0] * size[1] > MAX_PHOTO_PIXELS) {
    refuse("photo", `${file.name}: a ${size[0]}x${size[1]} photo (${size[0] * size[1]} pixels); ` +
      `the page takes at most ${MAX_PHOTO_PIXELS} pixels (${MAX_PHOTO_PIXELS / 1e6} megapixels)`);
    return;
  }
  try {
    const photo = await decodeImage(file, file.name);
    if (showPhoto(photo, false)) clearRefusal("photo");
  } catch (error) {
    refuse("photo", `${file.name}: the browser cannot decode it as an image (${error.message})`);
  }
}

async function loadRawFile(file) {
  const w = $("#raw-w").valueAsNumber, h = $("#raw-h").valueAsNumber;
  if (!(Number.isInteger(w) && Number.isInteger(h) && w > 0 && h > 0)) {
    refuse("photo", `raw size ${$("#raw-w").value}x${$("#raw-h").value} refused: W > 0 and H > 0`);
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length !== w * h) {
    refuse("photo", `${file.name} holds ${bytes.length} bytes; a ${w}x${h} mosaic has ${w * h}`);
    return;
  }
  if (showPhoto({ width: w, height: h, gray: bytes, rgba: null, name: file.name }, true)) clearRefusal("photo");
}

// ---- finding and fitting the board ---------------------------------------------

function forgetBoard() {
  page.board = null;
  page.figure = null;
  $("#fit-info").textContent = "";
  $("#residual-figure").textContent = "";
}

// The pattern as entered: [columns, rows], null when both are empty (the
// first common size found), or a message when it is not a count of inner
// corners.
function enteredPattern() {
  const fields = [$("#board-columns"), $("#board-rows")];
  if (fields.every((f) => f.value === "")) return null;
  const values = fields.map((f) => f.valueAsNumber);
  if (!values.every((v) => Number.isInteger(v) && v >= 3)) {
    return `pattern ${fields.map((f) => f.value || "?").join("x")} refused: inner corners as columns x rows, ` +
      "each an integer of at least 3 (9 x 6 for a board of 10 x 7 squares)";
  }
  return values;
}

function boardFinder() {
  if (page.worker === null) page.worker = new Worker("board_worker.js");
  return page.worker;
}

function findInWorker(photo, pattern) {
  return new Promise((resolve) => {
    const worker = boardFinder();
    worker.onmessage = (event) => resolve(event.data);
    worker.onerror = (event) => resolve({ error: `the board finder failed: ${event.message}` });
    worker.postMessage({ gray: photo.gray.slice(), rgba: photo.rgba?.slice() ?? null, width: photo.width,
      height: photo.height, pattern });
  });
}

// Finds the board in the photo, fits the calibration as unwarp-calibrate
// does and takes it. Whatever goes wrong is said next to the control and
// leaves every value as it was. Each attempt ends with body's data-fit
// "done N" or "refused N", N counting the attempts.
async function fitToBoard() {
  if (page.fitting || !page.photo) return;
  page.fitting = true;
  $("#fit-board").disabled = true;
  document.body.dataset.fit = "running";
  let taken = false;
  try {
    taken = await fitPhoto(page.photo);
  } finally {
    page.fitting = false;
    $("#fit-board").disabled = false;
    page.fitAttempts += 1;
    document.body.dataset.fit = `${taken ? "done" : "refused"} ${page.fitAttempts}`;
  }
}

// One attempt on `photo`: true when its calibration was taken.
async function fitPhoto(photo) {
  const pattern = enteredPattern();
  if (typeof pattern === "string") {
    refuse("board", pattern);
    return false;
  }
  if (page.mosaic) {
    refuse("board", `${photo.name}: the board is looked for in a gray or colour photo, not in a raw mosaic`);
    return false;
  }
  if (photo.width * photo.height > FIT_MAX_PIXELS) {
    refuse("board", `${photo.name}: ${photo.width}x${photo.height} is too large to look for the board in: ` +
      `at most ${FIT_MAX_PIXELS} pixels (2048x2048)`);
    return false;
  }
  $("#fit-info").textContent = "looking for the board…";
  const start = performance.now();
  const answer = await findInWorker(photo, pattern);
  const total = performance.now() - start;
  if (page.photo !== photo) return false;  // another photo came meanwhile
  if (answer.error || answer.grid === null) {
    refuse("board", `${photo.name}: ${answer.error ?? answer.why}`);
    $("#fit-info").textContent = page.board ? fitNote(page.board) : "";
    return false;
  }
  const { fit } = answer;
  const keep = currentParameters();
  const options = {};
  for (const key of ["tone", "filter", "invert", "mirrorX", "mirrorY"]) {
    if (keep[key] !== undefined) options[key] = keep[key];
  }
  const parameters = { ...options, origin: [photo.width, photo.height], grid: fit.grid,
    perspective: fit.perspective, target: fit.target, quality: "bilinear" };
  if (!replace(parameters, "board")) return false;
  const columns = answer.grid[0].length, rows = answer.grid.length;
  page.board = { photo, grid: answer.grid, layout: new BoardLayout(columns, rows, fit.margins),
    detector: answer.detector, milliseconds: total };
  clearRefusal("board");
  $("#fit-info").textContent = fitNote(page.board);
  scheduleRender();
  return true;
}

function fitNote(board) {
  const { columns, rows, margins } = board.layout;
  return `board of ${columns}x${rows} inner corners as seen (columns x rows), found by ${board.detector}, fitted in ` +
    `${board.milliseconds.toFixed(0)} ms; margins ${margins.map((m) => `${m}`).join("/")} squares ` +
    "(left/top/right/bottom)";
}

// The residual figure for the values now held, over the detected corners,
// or null when there is no fit or the values describe no usable map.
function currentFigure() {
  const board = page.board;
  if (!board || board.photo !== page.photo) return null;
  const r = page.rect;
  try {
    return residualFigure(page.lib, { origin: r.origin, grid: r.grid, perspective: r.perspective,
      target: r.target, cutIn: r.cutIn }, board.layout, board.grid);
  } catch (error) {
    if (error instanceof ParameterError || error instanceof UnwarpError || error instanceof RangeError) return null;
    throw error;
  }
}

function showFigure() {
  page.figure = currentFigure();
  const f = page.figure;
  $("#residual-figure").textContent = f === null ? "" :
    `residual (detected corner to the library's map, photo pixels): RMS ${f.rms.toFixed(2)}, ` +
    `max ${f.maximum.toFixed(2)} at column ${f.worst[0]}, row ${f.worst[1]}`;
}

function residualColour(d) {
  if (d < RESIDUAL_GOOD) return "rgb(0, 200, 70)";
  if (d < RESIDUAL_FAIR) return "rgb(255, 150, 0)";
  return "rgb(255, 30, 30)";
}

function drawResiduals(g) {
  const f = page.figure;
  if (f === null) return;
  const points = page.board.grid.flat();
  g.lineWidth = 1.5;
  points.forEach(([x, y], k) => {
    const [dx, dy] = f.vectors[k];
    const [vx, vy] = toView(x, y);
    const [ex, ey] = toView(x + RESIDUAL_ZOOM * dx, y + RESIDUAL_ZOOM * dy);
    g.strokeStyle = g.fillStyle = residualColour(f.distances[k]);
    g.beginPath();
    g.arc(vx, vy, 2, 0, 2 * Math.PI);
    g.fill();
    g.beginPath();
    g.moveTo(vx, vy);
    g.lineTo(ex, ey);
    g.stroke();
  });
}

// ---- calibration files ----------------------------------------------------------

// `parse` gives the calibration's parameters (see parametersFromCalibration).
function importCalibration(parse, source) {
  let parsed;
  try {
    parsed = parse();
  } catch (error) {
    refuse("calibration", error.message);
    return false;
  }
  const parameters = { ...parsed.parameters };
  // As in the tool: the origin defaults to the photo's size.
  if (!parameters.origin && page.photo) parameters.origin = [page.photo.width, page.photo.height];
  if (!replace(parameters, "calibration")) return false;
  refuse("calibration", parsed.rgb !== page.mosaic
    ? `${source} is for ${parsed.rgb ? "a raw GRBG mosaic" : "a gray photo"}; its "rgb" follows the photo on export`
    : "");
  return true;
}

function exportedCalibration() {
  const calibration = page.rect.toCalibration();
  if (page.mosaic) calibration.rgb = true;
  return calibrationText(calibration);
}

function downloadCalibration() {
  const url = URL.createObjectURL(new Blob([exportedCalibration()], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = "calibration.json";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// ---- geometry on the photo ------------------------------------------------------

// Offset of the origin window in the photo (when the photo is the full frame).
function originShift() {
  const c = page.rect.cutIn, [ow, oh] = page.rect.origin ?? [0, 0];
  return c !== null && c[2] > ow && c[3] > oh ? [c[0], c[1]] : [0, 0];
}

function cornerPositions() {
  if (page.shown) return page.shown;
  const g = page.rect.grid, [dx, dy] = originShift();
  return [0, 1, 2, 3].map((i) => [g[2 * i] + dx, g[2 * i + 1] + dy]);
}

function layoutPhoto() {
  if (!page.photo) return;
  const aspect = `${page.photo.width} / ${page.photo.height}`;
  if ($("#photo-box").style.aspectRatio !== aspect) $("#photo-box").style.aspectRatio = aspect;
  const box = $("#photo-box").getBoundingClientRect();
  const scale = Math.min(box.width / page.photo.width, box.height / page.photo.height);
  const w = page.photo.width * scale, h = page.photo.height * scale;
  const overlay = $("#overlay");
  // The box resizes after the page set its proportions for a new photo:
  // nothing to redraw when the view is the one already drawn.
  if (scale === page.scale && page.viewed === page.photo && overlay.width === Math.round(w * devicePixelRatio) &&
      overlay.height === Math.round(h * devicePixelRatio)) return;
  page.scale = scale;
  page.viewed = page.photo;
  for (const canvas of [$("#photo"), $("#overlay")]) {
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
  }
  overlay.width = Math.round(w * devicePixelRatio);
  overlay.height = Math.round(h * devicePixelRatio);
  scheduleRender();
}

// Photo pixel (x, y) to CSS pixels in the photo box: the pixel's centre.
function toView(x, y) {
  return [(x + 0.5) * page.scale, (y + 0.5) * page.scale];
}

function drawOverlay() {
  const overlay = $("#overlay");
  const g = overlay.getContext("2d");
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, overlay.width, overlay.height);
  g.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
  const r = page.rect;
  const [w, h] = r.outputSize;
  let positions = null;
  try {
    positions = r.sourcePositions(1);
  } catch (error) {
    if (!(error instanceof UnwarpError || error instanceof RangeError)) throw error;
  }
  if (positions !== null) {
    const step = Math.max(1, Math.floor(Math.max(w, h) / GRID_LINES));
    const indices = (count) => {
      const list = [];
      for (let i = 0; i < count; i += step) list.push(i);
      if (list[list.length - 1] !== count - 1) list.push(count - 1);
      return list;
    };
    g.strokeStyle = "rgb(255, 224, 0)";
    g.lineWidth = 1;
    g.beginPath();
    const line = (count, at) => {
      let previous = null;
      for (let i = 0; i < count; i += 1) {
        const k = at(i);
        const p = [positions.xs[k], positions.ys[k]];
        const [vx, vy] = toView(p[0], p[1]);
        const joined = previous && Math.abs(p[0] - previous[0]) <= LARGEST_JOINED_GAP &&
          Math.abs(p[1] - previous[1]) <= LARGEST_JOINED_GAP;
        if (joined) g.lineTo(vx, vy);
        else g.moveTo(vx, vy);
        previous = p;
      }
    };
    for (const y of indices(h)) line(w, (x) => y * w + x);
    for (const x of indices(w)) line(h, (y) => y * w + x);
    g.stroke();
  }
  drawResiduals(g);
  const corners = cornerPositions().map(([x, y]) => toView(x, y));
  g.strokeStyle = "rgb(255, 48, 48)";
  g.lineWidth = 1.5;
  g.beginPath();
  g.moveTo(...corners[0]);
  for (const i of [1, 3, 2]) g.lineTo(...corners[i]);
  g.closePath();
  g.stroke();
  for (const handle of $$(".handle")) {
    const [x, y] = corners[Number(handle.dataset.corner)];
    handle.style.left = `${x}px`;
    handle.style.top = `${y}px`;
  }
}

// ---- controls ---------------------------------------------------------------------

function setValue(input, value) {
  if (document.activeElement === input || input.classList.contains("refused")) return;
  if (input.type === "checkbox") input.checked = value;
  else input.value = value;
}

// The controls show the accepted values, except one being edited or refused.
function syncControls() {
  const r = page.rect;
  const g = r.grid;
  for (const input of $$("[data-grid]")) setValue(input, g[Number(input.dataset.grid)]);
  const p = r.perspective;
  for (const input of $$("[data-tilt]")) {
    const k = Number(input.dataset.tilt);
    setValue(input, p[k]);
    input.nextElementSibling.textContent = `${p[k]} (${(p[k] / 2).toFixed(1)}°)`;
  }
  const [ow, oh] = r.origin;
  setValue($("#origin-w"), ow);
  setValue($("#origin-h"), oh);
  const c = r.cutIn;
  setValue($("#cut-in-on"), c !== null);
  for (let k = 0; k < 4; k += 1) {
    const input = $(`#cut-in-${k}`);
    input.disabled = c === null;
    setValue(input, c === null ? "" : c[k]);
  }
  const [tw, th] = r.target;
  setValue($("#target-w"), tw);
  setValue($("#target-h"), th);
  setValue($("#quality"), r.quality);
  setValue($("#tone"), r.tone);
  setValue($("#tone-range"), r.tone);
  setValue($("#filter"), r.filter);
  for (const input of $$("[data-flag]")) setValue(input, r[input.dataset.flag]);
  const w = r.window;
  setValue($("#window-on"), w !== null);
  for (let k = 0; k < 4; k += 1) {
    const input = $(`#window-${k}`);
    input.disabled = w === null;
    setValue(input, w === null ? "" : w[k]);
  }
  $("#calibration-text").value = exportedCalibration();
}

function numbers(selectors) {
  return selectors.map((s) => $(s).valueAsNumber);
}

function bindControls() {
  // The tone's range and the samplers and filters offered are the
  // parameter sheet's.
  $("#tone-range").min = String(LIMITS.TONE_MIN);
  $("#tone-range").max = String(LIMITS.TONE_MAX);
  for (const [id, names] of [["#quality", QUALITIES], ["#filter", FILTERS]]) {
    $(id).replaceChildren(...names.map((name) => new Option(name, name)));
  }

  // Inputs name the slot where their refusals show.
  for (const input of $$("[data-grid]")) input.dataset.slot = "grid";
  for (const input of $$("[data-tilt]")) input.dataset.slot = "perspective";
  for (const id of ["origin-w", "origin-h"]) $(`#${id}`).dataset.slot = "origin";
  for (let k = 0; k < 4; k += 1) {
    $(`#cut-in-${k}`).dataset.slot = "cutIn";
    $(`#window-${k}`).dataset.slot = "window";
  }
  for (const id of ["target-w", "target-h"]) $(`#${id}`).dataset.slot = "target";
  for (const id of ["tone", "tone-range"]) $(`#${id}`).dataset.slot = "tone";

  const onInput = (selector, handler) => {
    for (const input of $$(selector)) input.addEventListener("input", handler);
  };
  onInput("[data-grid]", () => set("grid", $$("[data-grid]").map((i) => i.valueAsNumber)));
  onInput("[data-tilt]", () => set("perspective", $$("[data-tilt]").map((i) => i.valueAsNumber)));
  onInput("#origin-w, #origin-h", () => set("origin", numbers(["#origin-w", "#origin-h"])));
  onInput("#target-w, #target-h", () => set("target", numbers(["#target-w", "#target-h"])));
  onInput("#tone", () => set("tone", $("#tone").valueAsNumber));
  onInput("#tone-range", () => set("tone", $("#tone-range").valueAsNumber));
  onInput("#quality", () => set("quality", $("#quality").value));
  onInput("#filter", () => set("filter", $("#filter").value));
  onInput("[data-flag]", (event) => set(event.target.dataset.flag, event.target.checked));
  const cutIn = ["#cut-in-0", "#cut-in-1", "#cut-in-2", "#cut-in-3"];
  onInput(cutIn.join(", "), () => set("cutIn", numbers(cutIn)));
  const windowFields = ["#window-0", "#window-1", "#window-2", "#window-3"];
  onInput(windowFields.join(", "), () => set("window", numbers(windowFields)));

  $("#cut-in-on").addEventListener("change", (event) => {
    if (event.target.checked) {
      if (!set("cutIn", [0, 0, page.photo.width, page.photo.height])) event.target.checked = false;
    } else {
      const parameters = currentParameters();
      delete parameters.cutIn;
      if (!replace(parameters, "cutIn")) event.target.checked = true;
    }
  });
  $("#window-on").addEventListener("change", (event) => {
    if (event.target.checked) {
      const [w, h] = page.rect.outputFrameSize;
      if (!set("window", [0, 0, w, h])) event.target.checked = false;
    } else {
      const parameters = currentParameters();
      delete parameters.window;
      if (!replace(parameters, "window")) event.target.checked = true;
    }
  });

  $("#photo-file").addEventListener("change", (event) => {
    if (event.target.files[0]) loadPhotoFile(event.target.files[0]);
  });
  $("#raw-file").addEventListener("change", (event) => {
    if (event.target.files[0]) loadRawFile(event.target.files[0]);
  });
  $("#calibration-file").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    if (!file) return;
    let text;
    try {
      text = await file.text();
    } catch (error) {
      refuse("calibration", `${file.name}: cannot read (${error.message})`);
      return;
    }
    importCalibration(() => parametersFromCalibrationText(text, file.name), file.name);
  });
  $("#export").addEventListener("click", downloadCalibration);
  $("#fit-board").addEventListener("click", fitToBoard);

  const box = $("#photo-box");
  box.addEventListener("dragover", (event) => {
    event.preventDefault();
    box.classList.add("dropping");
  });
  box.addEventListener("dragleave", () => box.classList.remove("dropping"));
  box.addEventListener("drop", (event) => {
    event.preventDefault();
    box.classList.remove("dropping");
    const file = event.dataTransfer.files[0];
    if (file) loadPhotoFile(file);
  });

  for (const handle of $$(".handle")) bindHandle(handle);
  new ResizeObserver(layoutPhoto).observe(box);
}

// A corner moves by whole photo pixels: the pointer's offset from where the
// drag began, divided by the view's scale and rounded; arrow keys move it by
// one pixel (ten with Shift).
function moveCorner(corner, grid, dx, dy) {
  const next = [...grid];
  next[2 * corner] += dx;
  next[2 * corner + 1] += dy;
  if (set("grid", next)) {
    page.shown = null;
  } else {
    const [sx, sy] = originShift();
    page.shown = [0, 1, 2, 3].map((i) => [next[2 * i] + sx, next[2 * i + 1] + sy]);
    scheduleRender();
  }
  for (const h of $$(".handle")) h.classList.toggle("refused", page.shown !== null && Number(h.dataset.corner) === corner);
}

function bindHandle(handle) {
  const corner = Number(handle.dataset.corner);
  handle.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    handle.focus();
    handle.setPointerCapture(event.pointerId);
    page.drag = { corner, pointer: event.pointerId, startX: event.clientX, startY: event.clientY,
      grid: page.rect.grid, dx: 0, dy: 0 };
  });
  handle.addEventListener("pointermove", (event) => {
    const d = page.drag;
    if (!d || d.pointer !== event.pointerId) return;
    const dx = Math.round((event.clientX - d.startX) / page.scale);
    const dy = Math.round((event.clientY - d.startY) / page.scale);
    if (dx === d.dx && dy === d.dy) return;
    d.dx = dx;
    d.dy = dy;
    // Applied once per animation frame however many moves arrive.
    page.move = { corner, grid: d.grid, dx, dy };
    scheduleRender();
  });
  const end = (event) => {
    if (page.drag && page.drag.pointer === event.pointerId) {
      if (page.move) render();
      page.drag = null;
      scheduleRender();
    }
  };
  handle.addEventListener("pointerup", end);
  handle.addEventListener("pointercancel", end);
  handle.addEventListener("keydown", (event) => {
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    const step = event.shiftKey ? 10 : 1;
    const base = page.shown ? shownGrid() : page.rect.grid;
    moveCorner(corner, base, move[0] * step, move[1] * step);
  });
}

// The grid of the positions shown while a value is refused.
function shownGrid() {
  const [sx, sy] = originShift();
  return page.shown.flatMap(([x, y]) => [x - sx, y - sy]);
}

// ---- rendering ------------------------------------------------------------------

function scheduleRender() {
  if (page.pending) return;
  page.pending = true;
  requestAnimationFrame(render);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const m = sorted.length >> 1;
  return sorted.length % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
}

function render() {
  if (page.move) {
    const { corner, grid, dx, dy } = page.move;
    page.move = null;
    moveCorner(corner, grid, dx, dy);
  }
  page.pending = false;
  if (!page.rect || !page.photo) return;
  syncControls();
  showFigure();
  drawOverlay();
  const r = page.rect;
  const [w, h] = r.outputSize;
  let image;
  const t0 = performance.now();
  try {
    if (page.mosaic) {
      const planes = r.rectifyMosaic(page.photo.gray);
      page.lastRectify = performance.now() - t0;
      image = imageDataFromPlanes(planes, w, h);
    } else {
      const gray = r.rectify(page.photo.gray);
      page.lastRectify = performance.now() - t0;
      image = imageDataFromGray(gray, w, h);
    }
  } catch (error) {
    if (error instanceof ParameterError) {
      refuse(slotOf(error.parameter), error.message);
    } else if (error instanceof UnwarpError) {
      refuse(/window/.test(error.message) ? "window" : "result", error.message);
    } else {
      throw error;
    }
    return;
  }
  clearRefusal("result");
  if (!page.mosaic) clearRefusal("quality");
  const canvas = $("#result");
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  // Read back by the page's tests; kept in memory rather than on a GPU.
  canvas.getContext("2d", { willReadFrequently: true }).putImageData(image, 0, 0);
  zoomResult();
  page.times.push(page.lastRectify);
  if (page.times.length > TIMES_KEPT) page.times.shift();
  page.frames += 1;
  document.body.dataset.frames = String(page.frames);
  const map = page.mapTime === null ? "" : `, last change with its map rebuild ${page.mapTime.toFixed(2)} ms`;
  $("#frame-time").textContent = `frame ${page.lastRectify.toFixed(2)} ms ` +
    `(median of the last ${page.times.length}: ${median(page.times).toFixed(2)} ms)${map}`;
  $("#result-info").textContent = `${w}x${h} output, one canvas pixel per output pixel` +
    (page.mosaic ? ", colour path" : ", gray as R = G = B");
}

// CSS zoom of the result to its pane, in half steps when it is enlarged.
function zoomResult() {
  const canvas = $("#result");
  const pane = $("#result-pane").getBoundingClientRect();
  // At most half the pane's height (the output controls sit below), or
  // where the panes are stacked and the page scrolls, of the window's.
  const height = STACKED.matches ? innerHeight : pane.height;
  let zoom = Math.min((pane.width - 4) / canvas.width, (height / 2) / canvas.height);
  if (zoom > 1) zoom = Math.floor(zoom * 2) / 2;
  canvas.style.width = `${canvas.width * zoom}px`;
  canvas.style.height = `${canvas.height * zoom}px`;
}

// ---- start --------------------------------------------------------------------------

// A module whose one function returns a v128.const: it validates exactly
// where the browser has WebAssembly SIMD, and the library's SIMD build is
// then loaded; the scalar build elsewhere (a module with SIMD code would not
// load at all there).
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 22, 1, 20, 0, 253, 12,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11,
]);

// Loads a classic script (the library's loader, which defines
// createUnwarpModule and finds its .wasm file beside itself).
function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`cannot load ${src}`));
    document.head.append(script);
  });
}

async function main() {
  bindControls();
  page.build = WebAssembly.validate(SIMD_PROBE) ? "simd" : "scalar";
  await loadScript(page.build === "simd" ? "lib/simd/unwarp_wasm.js" : "lib/unwarp_wasm.js");
  page.lib = await loadUnwarp(globalThis.createUnwarpModule);
  const [calibration, scene] = await Promise.all([
    fetch("demo/calibration.json").then((response) => response.json()),
    fetch("demo/scene.png").then((response) => response.blob()),
  ]);
  page.photo = await decodeImage(scene, "demo/scene.png");
  importCalibration(() => parametersFromCalibration(calibration, "demo/calibration.json"),
    "demo/calibration.json");
  showPhoto(page.photo, false);
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  document.body.dataset.ready = "1";
}

// For the page's tests and benchmark.
globalThis.unwarpPage = page;

main().catch((error) => {
  $("#page-error").textContent = `the page could not start: ${error.message}`;
  throw error;
});
