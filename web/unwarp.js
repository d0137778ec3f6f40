// libunwarp from JavaScript: the WebAssembly build of the library behind a
// Rectifier with the unwarp tool's parameters as properties, as in the
// Python package. Plain ES module, no dependencies; works in a page and
// under node.
//
//   const lib = await loadUnwarp(createUnwarpModule);   // from unwarp_wasm.js
//   const r = lib.rectifier({origin: [640, 480], grid: [...], target: [320, 240]});
//   const out = r.rectify(frame);                       // Uint8Array, gray
//
// A refused value throws ParameterError naming the parameter, the value and
// the rule, and changes nothing; a frame or array of the wrong kind or size
// throws TypeError or RangeError before the library is called.

import { LIMITS, PARAMETERS as SHEET } from "./parameter_sheet.js";

export { LIMITS };

// The parameter sheet's rows (parameter_sheet.js, generated from
// params/parameters.json) by the sheet's name, and by the Rectifier's.
const BY_SHEET = new Map(SHEET.map((row) => [row.sheet, row]));
const BY_NAME = new Map(SHEET.filter((row) => row.name !== null).map((row) => [row.name, row]));

export const QUALITIES = Object.freeze([...BY_SHEET.get("quality").choices]);
export const FILTERS = Object.freeze([...BY_SHEET.get("filter").choices]);

export const OK = 0;
export const E_HANDLE = -1;
export const E_NOMEM = -2;
export const E_PARAM = -3;
export const E_BUFFER = -4;

const STATUS_NAMES = new Map([
  [E_HANDLE, "UNWARP_E_HANDLE (the handle is null or not live)"],
  [E_NOMEM, "UNWARP_E_NOMEM (an allocation failed)"],
  [E_PARAM, "UNWARP_E_PARAM (an argument was rejected, or the context cannot do this yet)"],
  [E_BUFFER, "UNWARP_E_BUFFER (a required buffer is null)"],
]);

const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;

// The values a check reads: parameter `own`'s value and the others' stored
// ones, as integers (a flag 0 or 1, a choice its index, an unset value 0).
class Facts {
  constructor(own, state) {
    this._own = own;
    this._state = state;
  }

  own(index) { return this.of(BY_NAME.get(this._own).sheet, index); }

  of(sheetName, index) {
    const row = BY_SHEET.get(sheetName);
    const value = this._state[row.name];
    if (value === null || value === undefined) return 0;
    if (typeof value === "string") return row.choices.indexOf(value);
    if (typeof value === "boolean") return value ? 1 : 0;
    if (typeof value === "number") return value;
    return index < value.length ? value[index] : 0;
  }

  given(sheetName) {
    const value = this._state[BY_SHEET.get(sheetName).name];
    return value !== null && value !== undefined;
  }
}

// The sentence of the first library check that parameter `name`'s value in
// `state` breaks, given the other values stored there; "" when it breaks
// none (the library refused a combination the sheet does not name).
export function firstBrokenRule(name, state) {
  const facts = new Facts(name, state);
  const broken = BY_NAME.get(name).checks.find((check) => !check.holds(facts));
  return broken === undefined ? "" : broken.says(facts);
}

export function describeStatus(status) {
  return STATUS_NAMES.get(status) ?? `unknown status ${status}`;
}

function shown(value) {
  if (typeof value === "string") return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(shown).join(", ")}]`;
  if (ArrayBuffer.isView(value)) return `${value.constructor.name}(${value.length})`;
  return String(value);
}

// A value the library (or its type) does not accept. `parameter` is the
// parameter's name, `value` the refused value, `accepted` the rule.
export class ParameterError extends RangeError {
  constructor(parameter, value, accepted) {
    super(`${parameter}=${shown(value)} refused: ${accepted}`);
    this.name = "ParameterError";
    this.parameter = parameter;
    this.value = value;
    this.accepted = accepted;
  }
}

// The library refused a call; `status` holds its status code.
export class UnwarpError extends Error {
  constructor(message, status) {
    super(message);
    this.name = "UnwarpError";
    this.status = status;
  }
}

function checkStatus(status, what) {
  if (status !== OK) throw new UnwarpError(`${what}: ${describeStatus(status)}`, status);
}

function isInt32(v) {
  return typeof v === "number" && Number.isInteger(v) && v >= INT32_MIN && v <= INT32_MAX;
}

function integers(name, value, labels) {
  const form = `(${labels.join(", ")}): ${labels.length} integers in ${INT32_MIN} ... ${INT32_MAX}`;
  const items = Array.isArray(value) || ArrayBuffer.isView(value) ? Array.from(value) : null;
  if (items === null || items.length !== labels.length || !items.every(isInt32)) {
    throw new ParameterError(name, value, form);
  }
  return items;
}

const GRID_LABELS = ["TLX", "TLY", "TRX", "TRY", "BLX", "BLY", "BRX", "BRY"];

// Four [x, y] corners or eight integers, flattened.
function cornerPoints(value) {
  let items = value;
  if (Array.isArray(value) && value.length === 4 && value.every(Array.isArray)) items = value.flat();
  try {
    return integers("grid", items, GRID_LABELS);
  } catch {
    throw new ParameterError("grid", value,
      `four [x, y] corners TL, TR, BL, BR, or eight integers ${GRID_LABELS.join(", ")}`);
  }
}

function integer(name, value, low, high) {
  if (!isInt32(value) || value < low || value > high) {
    throw new ParameterError(name, value, `an integer in ${low} ... ${high}`);
  }
  return value;
}

function flag(name, value) {
  if (value === true || value === false) return value;
  if (value === 0 || value === 1) return value === 1;
  throw new ParameterError(name, value, "true or false");
}

function choice(name, value, choices) {
  if (typeof value === "string" && choices.includes(value)) return value;
  throw new ParameterError(name, value, choices.map((c) => JSON.stringify(c)).join(" or "));
}

// Colour to gray: (77 R + 150 G + 29 B + 128) >> 8, the ITU-R BT.601 weights
// in 1/256 steps. They sum to 256, so a gray pixel (R = G = B) keeps its
// value exactly; alpha is ignored.
export function grayFromRgba(rgba, pixels) {
  const gray = new Uint8Array(pixels);
  for (let i = 0, p = 0; i < pixels; i += 1, p += 4) {
    gray[i] = (77 * rgba[p] + 150 * rgba[p + 1] + 29 * rgba[p + 2] + 128) >> 8;
  }
  return gray;
}

function makeImageData(rgba, width, height) {
  if (typeof ImageData === "function") return new ImageData(rgba, width, height);
  return { width, height, data: rgba, colorSpace: "srgb" };
}

// Gray samples as an ImageData (R = G = B, opaque).
export function imageDataFromGray(gray, width, height) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, p = 0; i < gray.length; i += 1, p += 4) {
    rgba[p] = rgba[p + 1] = rgba[p + 2] = gray[i];
    rgba[p + 3] = 255;
  }
  return makeImageData(rgba, width, height);
}

// Three planes as an opaque ImageData.
export function imageDataFromPlanes({ red, green, blue }, width, height) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, p = 0; i < red.length; i += 1, p += 4) {
    rgba[p] = red[i];
    rgba[p + 1] = green[i];
    rgba[p + 2] = blue[i];
    rgba[p + 3] = 255;
  }
  return makeImageData(rgba, width, height);
}

function isImageData(value) {
  return value !== null && typeof value === "object" && Number.isInteger(value.width) &&
    Number.isInteger(value.height) && value.data instanceof Uint8ClampedArray;
}

// Keyword parameters in the order a Rectifier applies them, the sheet's
// (the setters' order): each setter's checks may depend on values stored
// before it (the origin on the full frame, the grid on the origin, the
// window on the target and swapAxes), and the target comes after the
// options so that the first map is built once. Then the references.
export const PARAMETERS = Object.freeze([...BY_NAME.keys(), "dark", "bright"]);
const FLAGS = SHEET.filter((row) => row.kind === "flag" && row.name !== null).map((row) => row.name);

// The library module (from createUnwarpModule) and its exported functions.
export class UnwarpLibrary {
  constructor(module) {
    this.module = module;
    const names = ["init", "free", "quality", "linear", "perspective", "arc", "uniform", "cut_in",
      "size_origin", "grid", "size_target", "cut_out", "option", "update", "get_ori_offset",
      "image", "image_to_rgb"];
    this.fn = {};
    for (const name of names) {
      const f = module[`_unwarp_${name}`];
      if (typeof f !== "function") throw new TypeError(`the module lacks unwarp_${name}`);
      this.fn[name] = f;
    }
  }

  get heap() {
    return this.module.HEAPU8;
  }

  malloc(bytes) {
    const pointer = this.module._malloc(Math.max(bytes, 1));
    if (pointer === 0) throw new UnwarpError(`cannot allocate ${bytes} bytes in the module`, E_NOMEM);
    return pointer;
  }

  release(pointer) {
    if (pointer !== 0) this.module._free(pointer);
  }

  rectifier(parameters = {}) {
    return new Rectifier(this, parameters);
  }
}

// Instantiates the module: `factory` is createUnwarpModule from
// unwarp_wasm.js, `moduleOptions` its options (under node, pass
// {wasmBinary} to skip the loader's fetch()).
export async function loadUnwarp(factory, moduleOptions = {}) {
  if (typeof factory !== "function") {
    throw new TypeError("loadUnwarp needs createUnwarpModule from unwarp_wasm.js");
  }
  return new UnwarpLibrary(await factory(moduleOptions));
}

// Frees the context and the module memory of a Rectifier that was dropped
// without close(), once the garbage collector has taken it.
function releaseContext({ lib, memory }) {
  if (memory.handle !== null) lib.fn.free(memory.handle);
  for (const { pointer } of memory.buffers.values()) lib.release(pointer);
  memory.buffers.clear();
  memory.handle = null;
}
const droppedRectifiers = typeof FinalizationRegistry === "function"
  ? new FinalizationRegistry(releaseContext) : null;

// Whether `view` lies in the module's own memory, which the library's calls
// write (and which moves when it grows).
function inModuleMemory(lib, view) {
  return ArrayBuffer.isView(view) && view.buffer === lib.heap.buffer;
}

// One library context with its parameters.
export class Rectifier {
  constructor(library, parameters = {}) {
    const unknown = Object.keys(parameters).filter((k) => !PARAMETERS.includes(k)).sort();
    if (unknown.length > 0) {
      throw new TypeError(`unknown parameter(s) ${unknown.join(", ")}; accepted: ${PARAMETERS.join(", ")}`);
    }
    this._lib = library;
    // The context and the module memory it holds (role -> {pointer, size}),
    // apart from the Rectifier so that the garbage collector's clean-up can
    // free them without it.
    this._memory = { handle: null, buffers: new Map() };
    this._buffers = this._memory.buffers;
    const cell = library.malloc(8);
    library.module.HEAPU32[cell >> 2] = 0;
    const status = library.fn.init(cell);
    this._handle = library.module.HEAPU32[cell >> 2];
    library.release(cell);
    checkStatus(status, "unwarp_init");
    droppedRectifiers?.register(this, { lib: library, memory: this._memory }, this);
    // What a fresh context holds: the sheet's defaults, no references.
    this._state = { dark: null, bright: null };
    for (const [name, row] of BY_NAME) {
      this._state[name] = Array.isArray(row.default) ? [...row.default] : row.default;
    }
    try {
      const values = { ...parameters };
      if (values.origin !== undefined && values.origin !== null) {
        const [w, h] = integers("origin", values.origin, ["W", "H"]);
        if (values.grid === undefined || values.grid === null) {
          values.grid = [0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1];
        }
        if (values.target === undefined || values.target === null) values.target = [w, h];
      }
      for (const name of PARAMETERS) {
        if (values[name] !== undefined && values[name] !== null) this[name] = values[name];
      }
    } catch (error) {
      this.close();
      throw error;
    }
  }

  // ---- life cycle ---------------------------------------------------------

  // Releases the context and the module memory it holds; closing again does
  // nothing, any other call afterwards throws UnwarpError.
  close() {
    if (this._handle === null) return;
    droppedRectifiers?.unregister(this);
    releaseContext({ lib: this._lib, memory: this._memory });
  }

  get _handle() {
    return this._memory.handle;
  }

  set _handle(handle) {
    this._memory.handle = handle;
  }

  get closed() {
    return this._handle === null;
  }

  _live() {
    if (this._handle === null) throw new UnwarpError("this Rectifier is closed", E_HANDLE);
    return this._handle;
  }

  // A block of module memory for one role, grown when needed.
  _buffer(role, size) {
    const held = this._buffers.get(role);
    if (held && held.size >= size) return held.pointer;
    if (held) this._lib.release(held.pointer);
    this._buffers.delete(role);
    const pointer = this._lib.malloc(size);
    this._buffers.set(role, { pointer, size });
    return pointer;
  }

  // ---- sizes ----------------------------------------------------------------

  // [Ws, Hs]: the full frame when it is larger than the origin window in
  // both directions, otherwise the origin window.
  get sourceSize() {
    const [ow, oh] = this._state.origin ?? [0, 0];
    const c = this._state.cutIn;
    if (c !== null && c[2] > ow && c[3] > oh) return [c[2], c[3]];
    return [ow, oh];
  }

  // [W, H] of the output frame: the target, exchanged with swapAxes.
  get outputFrameSize() {
    const [tw, th] = this._state.target ?? [0, 0];
    return this._state.swapAxes ? [th, tw] : [tw, th];
  }

  // [W, H] of the rectified result: the window, or the whole output frame.
  get outputSize() {
    const w = this._state.window;
    return w !== null ? [w[2], w[3]] : this.outputFrameSize;
  }

  // ---- setters --------------------------------------------------------------

  // Calls the library's setter (`call`) unless `stored`, the value as the
  // Rectifier keeps it, breaks one of the sheet's checks: the page takes
  // what the sheet says. `value` is the value as given.
  _set(name, value, stored, call) {
    const rule = BY_NAME.has(name) ? firstBrokenRule(name, { ...this._state, [name]: stored }) : "";
    const status = rule === "" ? call() : E_PARAM;
    if (status === E_PARAM) throw new ParameterError(name, value, rule || "a value the library accepts");
    checkStatus(status, `setting ${name}`);
  }

  _refuseUnset(name) {
    if (this._state[name] !== null) {
      throw new ParameterError(name, null, "a value; once set it cannot be unset" +
        (name === "window" ? " (use [0, 0, width, height] for the whole output frame)" : ""));
    }
  }

  _setIntegers(name, value, labels, call) {
    if (value === null || value === undefined) {
      this._refuseUnset(name);
      return;
    }
    const v = integers(name, value, labels);
    this._set(name, value, v, () => call(this._live(), ...v));
    if (name === "target" && this._tablesRanOut()) this._restoreTarget(v);
    this._state[name] = v;
  }

  // Whether the tables are missing because the last rebuild could not
  // allocate them: a query that finds a map proves they exist, otherwise a
  // rebuild tells.
  _tablesRanOut() {
    const cells = this._buffer("position", 8);
    if (this._lib.fn.get_ori_offset(this._handle, 0, 0, cells, cells + 4) === OK) return false;
    return this._lib.fn.update(this._handle) === E_NOMEM;
  }

  // After a target whose tables the module's memory can't hold: the
  // previous target is set again (or, with none, the other values are moved
  // into a fresh context, since a target can't be unset) and the assignment
  // throws, saying that memory ran out.
  _restoreTarget(refused) {
    const [w, h] = refused;
    let message = `target=${shown(refused)}: not enough memory in the module for the tables of ` +
      `a ${w}x${h} map (${w * h} cells); the previous values are kept`;
    const previous = this._state.target;
    if (previous !== null) {
      this._lib.fn.size_target(this._handle, ...previous);
      if (this._tablesRanOut()) message += ", but their tables could not be rebuilt either";
    } else {
      const cell = this._lib.malloc(8);
      this._lib.module.HEAPU32[cell >> 2] = 0;
      const status = this._lib.fn.init(cell);
      const fresh = this._lib.module.HEAPU32[cell >> 2];
      this._lib.release(cell);
      if (status === OK && this._replay(fresh) === OK) {
        this._lib.fn.free(this._handle);
        this._handle = fresh;
      } else {
        if (status === OK) this._lib.fn.free(fresh);
        this._state.target = refused;
        message = message.replace("the previous values are kept", "it is stored, without tables");
      }
    }
    throw new UnwarpError(message, E_NOMEM);
  }

  // Stores every value but the target (which is unset) in the fresh context
  // `handle`, in the order the constructor applies them; the first failing
  // status, or OK.
  _replay(handle) {
    const s = this._state, fn = this._lib.fn;
    const calls = [];
    if (s.cutIn !== null) calls.push(() => fn.cut_in(handle, ...s.cutIn));
    if (s.origin !== null) calls.push(() => fn.size_origin(handle, ...s.origin));
    if (s.grid !== null) calls.push(() => fn.grid(handle, ...s.grid));
    calls.push(() => fn.perspective(handle, ...s.perspective), () => fn.arc(handle, ...s.arc),
      () => fn.quality(handle, QUALITIES.indexOf(s.quality)), () => fn.linear(handle, s.tone),
      () => fn.option(handle, s.dark !== null || s.bright !== null ? 1 : 0,
        FILTERS.indexOf(s.filter), ...FLAGS.map((f) => (s[f] ? 1 : 0))));
    if (s.window !== null) calls.push(() => fn.cut_out(handle, ...s.window));
    if (s.dark !== null || s.bright !== null) {
      calls.push(() => fn.uniform(handle, ...["dark", "bright"].map((role) => (
        s[role] === null ? 0 : this._buffers.get(role).pointer))));
    }
    for (const call of calls) {
      const status = call();
      if (status !== OK) return status;
    }
    return OK;
  }

  _setOptions(name, value) {
    const o = { ...this._state, [name]: value };
    const uniform = o.dark !== null || o.bright !== null ? 1 : 0;
    this._set(name, value, value, () => this._lib.fn.option(this._live(), uniform,
      FILTERS.indexOf(o.filter), ...FLAGS.map((f) => (o[f] ? 1 : 0))));
    this._state[name] = value;
  }

  // [X, Y, W, H]: the origin window lies at X, Y in a W x H full frame.
  get cutIn() { return this._copy("cutIn"); }
  set cutIn(v) { this._setIntegers("cutIn", v, ["X", "Y", "W", "H"], this._lib.fn.cut_in); }

  // [W, H]: size of the origin window the calibration refers to.
  get origin() { return this._copy("origin"); }
  set origin(v) { this._setIntegers("origin", v, ["W", "H"], this._lib.fn.size_origin); }

  // Eight integers: top-left, top-right, bottom-left, bottom-right corners
  // (x, y) in origin-window pixels.
  get grid() { return this._copy("grid"); }
  set grid(v) {
    if (v === null || v === undefined) {
      this._refuseUnset("grid");
      return;
    }
    const g = cornerPoints(v);
    this._set("grid", v, g, () => this._lib.fn.grid(this._live(), ...g));
    this._state.grid = g;
  }

  // [W, H]: size of the sampling map.
  get target() { return this._copy("target"); }
  set target(v) { this._setIntegers("target", v, ["W", "H"], this._lib.fn.size_target); }

  // [L, T, R, B]: tilt of each edge in half degrees; any value is accepted.
  get perspective() { return this._copy("perspective"); }
  set perspective(v) {
    this._setIntegers("perspective", v, ["L", "T", "R", "B"], this._lib.fn.perspective);
  }

  // Four arc coefficients; stored by the library, used by no table.
  get arc() { return this._copy("arc"); }
  set arc(v) { this._setIntegers("arc", v, ["A", "B", "C", "D"], this._lib.fn.arc); }

  // [X, Y, W, H]: the part of the output frame that is written, or null for
  // all of it.
  get window() { return this._copy("window"); }
  set window(v) { this._setIntegers("window", v, ["X", "Y", "W", "H"], this._lib.fn.cut_out); }

  // "nearest", "bilinear" or "bicubic".
  get quality() { return this._state.quality; }
  set quality(v) {
    const q = choice("quality", v, QUALITIES);
    this._set("quality", q, q, () => this._lib.fn.quality(this._live(), QUALITIES.indexOf(q)));
    this._state.quality = q;
  }

  // Tone-curve strength, within LIMITS.TONE_MIN and LIMITS.TONE_MAX; 0
  // leaves frames untoned.
  get tone() { return this._state.tone; }
  set tone(v) {
    const t = integer("tone", v, INT32_MIN, INT32_MAX);
    this._set("tone", t, t, () => this._lib.fn.linear(this._live(), t));
    this._state.tone = t;
  }

  // "none", "smooth", "impulse" or "mosaic" (locks the map to the green
  // mosaic sites; impulse suppression on the colour path).
  get filter() { return this._state.filter; }
  set filter(v) { this._setOptions("filter", choice("filter", v, FILTERS)); }

  get invert() { return this._state.invert; }
  set invert(v) { this._setOptions("invert", flag("invert", v)); }
  get swapAxes() { return this._state.swapAxes; }
  set swapAxes(v) { this._setOptions("swapAxes", flag("swapAxes", v)); }
  get mirrorX() { return this._state.mirrorX; }
  set mirrorX(v) { this._setOptions("mirrorX", flag("mirrorX", v)); }
  get mirrorY() { return this._state.mirrorY; }
  set mirrorY(v) { this._setOptions("mirrorY", flag("mirrorY", v)); }

  // Dark and bright reference frames (Uint8Array of the source size) or
  // null; while either is set frames are normalised against them. The
  // Rectifier keeps a copy in module memory.
  get dark() { return this._state.dark; }
  set dark(v) { this._setReference("dark", v); }
  get bright() { return this._state.bright; }
  set bright(v) { this._setReference("bright", v); }

  _setReference(name, value) {
    this._live();
    let copy = null;
    if (value !== null && value !== undefined) copy = Uint8Array.from(this._gray(name, value));
    this._setOptions(name, copy);
    const pointers = ["dark", "bright"].map((role) => {
      const image = this._state[role];
      if (image === null) return 0;
      const pointer = this._buffer(role, image.length);
      this._lib.heap.set(image, pointer);
      return pointer;
    });
    this._lib.fn.uniform(this._handle, ...pointers);
  }

  _copy(name) {
    const v = this._state[name];
    return v === null ? null : [...v];
  }

  // ---- frames -----------------------------------------------------------------

  // Throws unless the parameters describe a frame the library can rectify.
  _ready() {
    const handle = this._live();
    const [ws, hs] = this.sourceSize;
    if (ws === 0 || hs === 0) throw new UnwarpError("no origin size set", E_PARAM);
    if (this._state.target === null) throw new UnwarpError("no target size set", E_PARAM);
    const w = this._state.window;
    const [fw, fh] = this.outputFrameSize;
    if (w !== null && (w[0] + w[2] > fw || w[1] + w[3] > fh)) {
      throw new UnwarpError(`window [${w.join(", ")}] lies outside the ${fw}x${fh} output frame`, E_PARAM);
    }
    for (const name of ["dark", "bright"]) {
      const r = this._state[name];
      if (r !== null && r.length !== ws * hs) {
        throw new RangeError(`${name} holds ${r.length} bytes but the source frame is now ` +
          `${ws}x${hs}; set ${name} again`);
      }
    }
    return handle;
  }

  // The gray samples of a source-sized Uint8Array or ImageData.
  _gray(name, frame) {
    const [ws, hs] = this.sourceSize;
    const expected = `${name} must be a Uint8Array of ${ws * hs} bytes (${ws}x${hs}, gray) ` +
      `or an ImageData of ${ws}x${hs}`;
    if (frame instanceof Uint8Array) {
      if (inModuleMemory(this._lib, frame)) {
        throw new RangeError(`${name} must not be a view of the module's own memory ` +
          "(the library's calls write there); pass a copy");
      }
      if (frame.length !== ws * hs) throw new RangeError(`${expected}, got ${frame.length} bytes`);
      return frame;
    }
    if (isImageData(frame)) {
      if (frame.width !== ws || frame.height !== hs || frame.data.length !== ws * hs * 4) {
        throw new RangeError(`${expected}, got an ImageData of ${frame.width}x${frame.height}`);
      }
      return grayFromRgba(frame.data, ws * hs);
    }
    const kind = frame === null ? "null" : ArrayBuffer.isView(frame) ? frame.constructor.name : typeof frame;
    throw new TypeError(`${expected}, got ${kind}`);
  }

  _outputArray(out, size) {
    if (out === undefined || out === null) return new Uint8Array(size);
    if (inModuleMemory(this._lib, out)) {
      throw new RangeError("out must not be a view of the module's own memory (the library's " +
        "calls write there)");
    }
    if (!(out instanceof Uint8Array) || out.length !== size) {
      const [w, h] = this.outputSize;
      throw new RangeError(`out must be a Uint8Array of ${size} bytes (${w}x${h})`);
    }
    return out;
  }

  _frameStatus(status, what) {
    if (status === E_PARAM) {
      throw new UnwarpError(`${what}: no usable sampling map (the source frame is too small for ` +
        "the sampler: bilinear needs 2 rows, bicubic 4; or the last rebuild ran out of memory)", status);
    }
    checkStatus(status, what);
  }

  // Copies the frame into module memory (the library conditions it there,
  // the caller's frame is left unchanged) and returns its pointer.
  _stageSource(frame) {
    const gray = this._gray("frame", frame);
    const pointer = this._buffer("source", gray.length);
    this._lib.heap.set(gray, pointer);
    return pointer;
  }

  // Rectifies a grayscale frame (Uint8Array of sourceSize, or an ImageData
  // of that size, converted to gray by grayFromRgba) and returns the
  // output window as a Uint8Array (outputSize, gray); `out` may be a
  // Uint8Array of that size to reuse.
  rectify(frame, out) {
    const handle = this._ready();
    const [w, h] = this.outputSize;
    const result = this._outputArray(out, w * h);
    const source = this._stageSource(frame);
    const target = this._buffer("output", w * h);
    this._frameStatus(this._lib.fn.image(handle, source, target), "rectify");
    result.set(this._lib.heap.subarray(target, target + w * h));
    return result;
  }

  // Rectifies a raw GRBG colour-mosaic frame (Uint8Array of sourceSize)
  // through the colour path into {red, green, blue} planes of outputSize.
  // Needs quality "nearest".
  rectifyMosaic(frame) {
    const handle = this._ready();
    if (this._state.quality !== "nearest") {
      throw new ParameterError("quality", this._state.quality,
        "\"nearest\" for rectifyMosaic: colour output exists for nearest sampling only");
    }
    if (!(frame instanceof Uint8Array)) {
      const [ws, hs] = this.sourceSize;
      throw new TypeError(`frame must be a Uint8Array of ${ws * hs} bytes (${ws}x${hs}, GRBG mosaic)`);
    }
    const [w, h] = this.outputSize;
    const source = this._stageSource(frame);
    const planes = ["red", "green", "blue"].map((role) => this._buffer(role, w * h));
    this._frameStatus(this._lib.fn.image_to_rgb(handle, source, ...planes), "rectifyMosaic");
    const heap = this._lib.heap;
    const [red, green, blue] = planes.map((p) => heap.slice(p, p + w * h));
    return { red, green, blue };
  }

  // ---- source positions ---------------------------------------------------------

  // Source-frame [column, row] that output pixel (x, y) samples, as stored
  // in the map (without fractions).
  sourcePosition(x, y) {
    const handle = this._ready();
    const [w, h] = this.outputSize;
    for (const [name, value, size] of [["x", x, w], ["y", y, h]]) {
      if (!isInt32(value) || value < 0 || value >= size) {
        throw new RangeError(`${name}=${shown(value)} must be an integer in 0 ... ${size - 1} ` +
          `(output size ${w}x${h})`);
      }
    }
    const cells = this._buffer("position", 8);
    this._frameStatus(this._lib.fn.get_ori_offset(handle, x, y, cells, cells + 4), "sourcePosition");
    const words = this._lib.module.HEAP32;
    return [words[cells >> 2], words[(cells >> 2) + 1]];
  }

  // Source positions of every step-th output pixel of every step-th row:
  // {columns, rows, xs, ys} with xs and ys Int32Arrays of columns x rows.
  sourcePositions(step = 1) {
    const s = integer("step", step, 1, INT32_MAX);
    const handle = this._ready();
    const [w, h] = this.outputSize;
    const columns = Math.ceil(w / s), rows = Math.ceil(h / s);
    const xs = new Int32Array(columns * rows), ys = new Int32Array(columns * rows);
    const cells = this._buffer("position", 8);
    const query = this._lib.fn.get_ori_offset;
    const words = this._lib.module.HEAP32;
    for (let j = 0, k = 0; j < rows; j += 1) {
      for (let i = 0; i < columns; i += 1, k += 1) {
        const status = query(handle, i * s, j * s, cells, cells + 4);
        if (status !== OK) this._frameStatus(status, "sourcePositions");
        xs[k] = words[cells >> 2];
        ys[k] = words[(cells >> 2) + 1];
      }
    }
    return { columns, rows, xs, ys };
  }

  // ---- calibration files ------------------------------------------------------

  // The parameters as a calibration object (the tool's option names), as
  // `unwarp --calibration` and the Python package's read_calibration read it.
  toCalibration() {
    const s = this._state;
    const c = {};
    for (const [key, name] of CALIBRATION_INTEGERS) if (s[name] !== null) c[key] = [...s[name]];
    c.tone = s.tone;
    c.quality = s.quality;
    c.filter = s.filter;
    for (const [key, name] of CALIBRATION_FLAGS) c[key] = s[name];
    return c;
  }
}

// Calibration-file keys and the Rectifier parameters they set, from the
// sheet.
const CALIBRATION_ROWS = SHEET.filter((row) => row.key !== null);
const CALIBRATION_INTEGERS = CALIBRATION_ROWS.filter((row) => row.kind === "integers")
  .map((row) => [row.key, row.name, row.labels.length]);
const CALIBRATION_FLAGS = CALIBRATION_ROWS.filter((row) => row.kind === "flag" && row.name !== null)
  .map((row) => [row.key, row.name]);
export const CALIBRATION_KEYS = Object.freeze(CALIBRATION_ROWS.map((row) => row.key));

// How much of a key or a value a message quotes, as the tool does.
const QUOTED_BYTES = 40;

function quotedKey(key) {
  const bytes = new TextEncoder().encode(key).length;
  const shownKey = JSON.stringify(key.slice(0, QUOTED_BYTES));
  return key.length > QUOTED_BYTES ? `${shownKey}... (${bytes} bytes)` : shownKey;
}

function cut(text) {
  return text.length > QUOTED_BYTES ? `${text.slice(0, QUOTED_BYTES)}...` : text;
}

// What JSON.parse hides in a calibration file's text: a key given twice in
// one object (the last would win silently), and how each top-level value
// is written, for messages. Call on text readCalibrationText took.
function scanCalibrationText(text) {
  const stack = [];  // {keys: Set} for an object, null for an array
  const written = new Map();  // top-level key -> its value's text
  let topKey = null, valueStart = -1, expectKey = false;
  const closeTopValue = (at) => {
    if (stack.length === 1 && valueStart >= 0) written.set(topKey, text.slice(valueStart, at).trim());
    valueStart = -1;
  };
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === "{" || c === "[") {
      stack.push(c === "{" ? { keys: new Set() } : null);
      expectKey = c === "{";
    } else if (c === "}" || c === "]") {
      if (stack.length === 1) closeTopValue(i);
      stack.pop();
      expectKey = false;
    } else if (c === ",") {
      if (stack.length === 1) closeTopValue(i);
      expectKey = stack[stack.length - 1] !== null;
    } else if (c === ":") {
      if (stack.length === 1) valueStart = i + 1;
      expectKey = false;
    } else if (c === "\"") {
      let end = i + 1;
      while (text[end] !== "\"") end += text[end] === "\\" ? 2 : 1;
      if (expectKey) {
        const key = JSON.parse(text.slice(i, end + 1));
        const top = stack[stack.length - 1];
        if (top.keys.has(key)) return { duplicate: key, written };
        top.keys.add(key);
        if (stack.length === 1) topKey = key;
      }
      i = end;
    }
  }
  return { duplicate: null, written };
}

// The Rectifier parameters of a calibration file's text, refused as the
// tool and the Python package refuse it: text that is not JSON, a key given
// twice, and what parametersFromCalibration refuses (an integer written
// with a fraction or an exponent, such as 1.0, included); values are
// quoted as the file writes them.
export function parametersFromCalibrationText(text, source = "calibration") {
  const content = readCalibrationText(text, source);
  const { duplicate, written } = scanCalibrationText(text);
  if (duplicate !== null) {
    throw new TypeError(`${source}: duplicate key ${quotedKey(duplicate)}; each key may appear once`);
  }
  return parametersFromCalibration(content, source, written);
}

// The Rectifier parameters of a parsed calibration file, checked as the
// tool and the Python package check them: an unknown key or a value of the
// wrong type or length throws naming the key (keys and values are quoted
// by their first 40 characters). "rgb" is returned apart: it selects the
// colour path rather than a parameter. `written` (from the file's text)
// holds how each top-level value is written, for the messages.
export function parametersFromCalibration(content, source = "calibration", written = new Map()) {
  if (content === null || typeof content !== "object" || Array.isArray(content)) {
    throw new TypeError(`${source}: a calibration file holds one JSON object`);
  }
  const parameters = {};
  let rgb = false;
  for (const [key, value] of Object.entries(content)) {
    const text = written.get(key) ?? writtenJson(value);
    const fail = (wanted) => {
      throw new TypeError(`${source}: ${quotedKey(key)} must be ${wanted}, not ${cut(text)}`);
    };
    const list = CALIBRATION_INTEGERS.find(([k]) => k === key);
    const onOff = CALIBRATION_FLAGS.find(([k]) => k === key);
    if (list) {
      if (!Array.isArray(value) || value.length !== list[2] || !value.every(Number.isInteger)) {
        fail(`an array of ${list[2]} integers`);
      }
      parameters[list[1]] = [...value];
    } else if (BY_NAME.get(key)?.kind === "range") {
      if (!Number.isInteger(value)) fail("an integer");
      parameters[key] = value;
    } else if (BY_NAME.get(key)?.kind === "choice") {
      if (typeof value !== "string") fail("a string");
      parameters[key] = value;
    } else if (onOff || key === "rgb") {
      if (typeof value !== "boolean") fail("true or false");
      if (onOff) parameters[onOff[1]] = value;
      else rgb = value;
    } else {
      throw new TypeError(`${source}: unknown key ${quotedKey(key)}; known keys: ${CALIBRATION_KEYS.join(", ")}`);
    }
  }
  return { parameters, rgb };
}

// A number the file writes with a fraction or an exponent ("1.0", "1e2"),
// kept as written: JSON.parse would make an integer of it, which the tool
// and the Python package refuse.
class WrittenNumber {
  constructor(text) { this.text = text; }
}

const WRITTEN = "\u0000number:";

// A string of the file, or one of its numbers, from `start`: its end.
function tokenEnd(text, start) {
  if (text[start] === '"') {
    let k = start + 1;
    while (k < text.length && text[k] !== '"') k += text[k] === "\\" ? 2 : 1;
    return k + 1;
  }
  const number = /-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?/y;
  number.lastIndex = start;
  return number.test(text) ? number.lastIndex : start + 1;
}

// The content of a calibration file's text, as parametersFromCalibration
// takes it; a number with a fraction or an exponent stays a WrittenNumber.
// Text that is not JSON throws TypeError naming `source`.
export function readCalibrationText(text, source = "calibration") {
  let marked = "";
  for (let k = 0; k < text.length;) {
    const end = tokenEnd(text, k);
    const token = text.slice(k, end);
    marked += /^-?\d/.test(token) && /[.eE]/.test(token) ? JSON.stringify(WRITTEN + token) : token;
    k = end;
  }
  try {
    return JSON.parse(marked, (key, value) => (typeof value === "string" && value.startsWith(WRITTEN)
      ? new WrittenNumber(value.slice(WRITTEN.length)) : value));
  } catch (error) {
    throw new TypeError(`${source}: not valid JSON (${error.message})`);
  }
}

// A value as the file wrote it.
function writtenJson(value) {
  const marked = JSON.stringify(value, (key, v) => (v instanceof WrittenNumber ? WRITTEN + v.text : v));
  return marked.replace(/"\\u0000number:([^"]*)"/g, "$1");
}

// Photos beyond the sheet's limit are refused from their header: the page
// holds a photo several times over (the decoded RGBA, its gray copy, the
// module's); unwarp-calibrate refuses the same.
export const MAX_PHOTO_PIXELS = LIMITS.MAX_PHOTO_PIXELS;

// [width, height] as an image file's first bytes (a Uint8Array, 64 KB is
// plenty) give it, for PNG, JPEG, GIF, BMP and WebP; null for another
// format or a header not found there.
export function imageSize(bytes) {
  const be16 = (at) => (bytes[at] << 8) | bytes[at + 1];
  const be32 = (at) => ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
  const le16 = (at) => bytes[at] | (bytes[at + 1] << 8);
  const le32 = (at) => (le16(at) | (le16(at + 2) << 16)) | 0;
  const ascii = (at, length) => String.fromCharCode(...bytes.subarray(at, at + length));
  if (bytes.length >= 24 && be32(0) === 0x89504e47 && ascii(12, 4) === "IHDR") return [be32(16), be32(20)];
  if (bytes.length >= 10 && ascii(0, 3) === "GIF") return [le16(6), le16(8)];
  if (bytes.length >= 26 && ascii(0, 2) === "BM") return [Math.abs(le32(18)), Math.abs(le32(22))];
  if (bytes.length >= 30 && ascii(0, 4) === "RIFF" && ascii(8, 4) === "WEBP") {
    const chunk = ascii(12, 4);
    if (chunk === "VP8X") return [1 + (le16(24) | (bytes[26] << 16)), 1 + (le16(27) | (bytes[29] << 16))];
    if (chunk === "VP8L") {
      const bits = le32(21);
      return [1 + (bits & 0x3fff), 1 + ((bits >>> 14) & 0x3fff)];
    }
    if (chunk === "VP8 ") return [le16(26) & 0x3fff, le16(28) & 0x3fff];
    return null;
  }
  if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    // Marker by marker to the frame header (SOF0 ... SOF15 but DHT, JPG, DAC).
    let at = 2;
    while (at + 9 < bytes.length) {
      if (bytes[at] !== 0xff) return null;
      const marker = bytes[at + 1];
      if (marker === 0xff) { at += 1; continue; }
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { at += 2; continue; }
      if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
        return [be16(at + 7), be16(at + 5)];
      }
      if (marker === 0xda || marker === 0xd9) return null;
      at += 2 + be16(at + 2);
    }
  }
  return null;
}

// A calibration object as file text, one key a line (the layout the Python
// package's write_calibration writes).
export function calibrationText(calibration) {
  const value = (v) => (Array.isArray(v) ? `[${v.join(", ")}]` : JSON.stringify(v));
  const lines = Object.entries(calibration).map(([k, v]) => `  ${JSON.stringify(k)}: ${value(v)}`);
  return `{\n${lines.join(",\n")}\n}\n`;
}
