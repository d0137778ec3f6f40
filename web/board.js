// Finding a chessboard's inner corners in a photo as unwarp-calibrate finds
// them: the same OpenCV detectors with the same settings (OpenCV built for
// WebAssembly, lib/board_finder.js, whose module is passed in), the same
// order of attempts, the same turn of the grid upright and the same reasons
// given when there is no board of the pattern asked for.
import { medianSquare } from "./fit.js";
import { COMMON_PATTERNS } from "./parameter_sheet.js";

// The boards the sector-based detector is started on when it may grow, to
// tell what a photo shows when the pattern asked for is not found.
const PROBES = [[3, 3], [5, 5]];
// A grown board of more corners than this (256 x 256) counts as none.
const GROWN_CAPACITY = 1 << 16;
const shown = (p) => `${p[0]}x${p[1]}`;

// The grid turned so that its columns run left to right and its rows top
// to bottom: of the eight turns and flips, the one whose mean steps across
// and down point most nearly along +x and +y.
function upright(grid) {
  const flipRows = (g) => [...g].reverse();
  const flipColumns = (g) => g.map((row) => [...row].reverse());
  const transpose = (g) => g[0].map((_, i) => g.map((row) => row[i]));
  const candidates = [];
  for (const g of [grid, transpose(grid)]) {
    candidates.push(g, flipRows(g), flipColumns(g), flipRows(flipColumns(g)));
  }
  const score = (g) => {
    let ax = 0, ay = 0, dx = 0, dy = 0, na = 0, nd = 0;
    g.forEach((row, j) => row.forEach((p, i) => {
      if (i + 1 < row.length) {
        ax += row[i + 1][0] - p[0];
        ay += row[i + 1][1] - p[1];
        na += 1;
      }
      if (j + 1 < g.length) {
        dx += g[j + 1][i][0] - p[0];
        dy += g[j + 1][i][1] - p[1];
        nd += 1;
      }
    }));
    return ax / na / Math.hypot(ax / na, ay / na) + dy / nd / Math.hypot(dx / nd, dy / nd);
  };
  let best = candidates[0], bestScore = -Infinity;
  for (const g of candidates) {
    const s = score(g);
    if (s > bestScore) {
      best = g;
      bestScore = s;
    }
  }
  return best;
}

// Corners as rows of [x, y] from the columns x rows pairs at `pointer`.
function gridAt(module, pointer, columns, rows) {
  const flat = new Float64Array(module.HEAPU8.buffer, pointer, 2 * columns * rows);
  const grid = [];
  for (let j = 0; j < rows; j += 1) {
    const row = [];
    for (let i = 0; i < columns; i += 1) row.push([flat[2 * (j * columns + i)], flat[2 * (j * columns + i) + 1]]);
    grid.push(row);
  }
  return grid;
}

// Runs call(pointer) with `bytes` of the finder module's memory, given back after.
function withMemory(module, bytes, call) {
  const pointer = module._malloc(bytes);
  if (pointer === 0) throw new Error(`the board finder ran out of memory (${bytes} bytes asked for)`);
  try {
    return call(pointer);
  } finally {
    module._free(pointer);
  }
}

// Runs call(pointer) with a copy of `bytes` in the finder module's memory.
function withCopy(module, bytes, call) {
  return withMemory(module, bytes.length, (pointer) => {
    module.HEAPU8.set(bytes, pointer);
    return call(pointer);
  });
}

// A gray photo at `pixels` in the finder module's memory, and the
// detectors on it.
class Photo {
  constructor(module, pixels, width, height) {
    this.module = module;
    this.pixels = pixels;
    this.width = width;
    this.height = height;
  }

  // The corners of a board of pattern = [columns, rows] as the detectors
  // give them ({grid: rows of [x, y] in OpenCV's order, detector}), or null.
  detect(pattern) {
    const [columns, rows] = pattern;
    return withMemory(this.module, 16 * columns * rows, (corners) => {
      const found = this.module._board_find(this.pixels, this.width, this.height, columns, rows, corners);
      if (found < 0) throw new Error(`OpenCV failed to look for a ${shown(pattern)} board`);
      if (found === 0) return null;
      return { grid: gridAt(this.module, corners, columns, rows),
        detector: found === 1 ? "findChessboardCornersSB" : "findChessboardCorners + cornerSubPix" };
    });
  }

  // What the sector-based detector finds when it may grow past `probe`:
  // the corners as rows of [x, y], or null.
  grown(probe) {
    return withMemory(this.module, 16 * GROWN_CAPACITY + 8, (memory) => {
      const shape = memory + 16 * GROWN_CAPACITY;
      const count = this.module._board_grow(this.pixels, this.width, this.height, probe[0], probe[1], memory,
        GROWN_CAPACITY, shape);
      if (count <= 0) return null;
      const [rows, columns] = new Int32Array(this.module.HEAPU8.buffer, shape, 2);
      return gridAt(this.module, memory, columns, rows);
    });
  }

  // The [columns, rows] of a board larger than `pattern` around it, or
  // null: the classic detector also accepts part of a larger board, and
  // the grown detection tells the board's real size.
  largerBoard(pattern) {
    for (const probe of [pattern, [pattern[1], pattern[0]]]) {
      const grid = this.grown(probe);
      if (grid !== null && grid.length * grid[0].length > pattern[0] * pattern[1]) {
        const turned = upright(grid);
        return [turned[0].length, turned.length];
      }
    }
    return null;
  }

  // Why no board of `pattern` was found, in a sentence.
  diagnosis(pattern) {
    const wanted = shown(pattern);
    const seen = PROBES.map((probe) => this.grown(probe)).filter((g) => g !== null);
    if (seen.length > 0) {
      const grid = seen.reduce((a, b) => (b.length * b[0].length > a.length * a[0].length ? b : a));
      const rows = grid.length, columns = grid[0].length;
      const points = grid.flat();
      const edgeDistance = Math.min(...points.map(([x, y]) => Math.min(x, y, this.width - 1 - x, this.height - 1 - y)));
      const size = `${columns}x${rows}`;
      if (rows * columns < pattern[0] * pattern[1] && edgeDistance < 1.5 * medianSquare(grid)) {
        return `the chessboard seems to reach outside the photo: only ${size} of its ${wanted} inner corners ` +
          `are in view, up to the photo's edge (if the board has ${size} inner corners, enter ${columns} x ${rows})`;
      }
      const same = [rows, columns].sort((a, b) => a - b).join() === [...pattern].sort((a, b) => a - b).join();
      if (!same && this.detect([columns, rows]) !== null) {
        return `wrong pattern ${wanted}: the photo shows a chessboard with ${size} inner corners`;
      }
    }
    return `no chessboard with ${wanted} inner corners found (the pattern counts inner corners: 9x6 for a ` +
      "board of 10 x 7 squares)";
  }
}

// The chessboard in a gray photo (Uint8Array, width x height) with
// pattern = [columns, rows] inner corners, or when pattern is null the
// first of the common patterns whose board the photo shows whole. Returns
// {grid, detector}: the corners as rows of [x, y], turned upright, and the
// detector that found them; or {grid: null, why} saying why there is none.
export function findBoard(module, gray, width, height, pattern) {
  return withCopy(module, gray, (pixels) => {
    const photo = new Photo(module, pixels, width, height);
    if (pattern === null) {
      for (const common of COMMON_PATTERNS) {
        const found = photo.detect(common);
        if (found !== null && photo.largerBoard(common) === null) {
          return { grid: upright(found.grid), detector: found.detector };
        }
      }
      return { grid: null, why: `no chessboard of a common size found (inner corners ` +
        `${COMMON_PATTERNS.map(shown).join(", ")}); enter the board's inner corners` };
    }
    const found = photo.detect(pattern);
    if (found === null) return { grid: null, why: photo.diagnosis(pattern) };
    const larger = photo.largerBoard(pattern);
    if (larger !== null) {
      return { grid: null, why: `wrong pattern ${shown(pattern)}: the chessboard has ${shown(larger)} inner corners` };
    }
    return { grid: upright(found.grid), detector: found.detector };
  });
}

// Gray from 8-bit RGBA as OpenCV converts a colour photo for
// unwarp-calibrate.
export function grayForBoard(module, rgba, width, height) {
  return withCopy(module, rgba, (source) => withMemory(module, width * height, (gray) => {
    if (module._board_gray_from_rgba(source, width, height, gray) !== 0) {
      throw new Error("OpenCV failed to turn the photo gray");
    }
    return module.HEAPU8.slice(gray, gray + width * height);
  }));
}
