// Finding a chessboard's inner corners in a gray photo with OpenCV's
// JavaScript build (passed in as `cv`), which has the image operations but
// neither OpenCV's chessboard detector nor its corner refinement: the black
// and the white squares are found as convex quadrilaterals in thresholded
// copies of the photo, an inner corner is where two of them touch, the
// squares' sides join the corners into a grid whose lattice position
// follows from graph distances, a grid a line or two short of the pattern
// is grown by them, and each corner is refined to sub-pixel precision by
// the gradient criterion of OpenCV's corner refinement (cornerSubPix).
import { medianSquare } from "./fit.js";

// Settings tried in turn: the adaptive threshold's block, as a fraction of
// the photo's shorter side, and how many 3x3 dilations separate the black
// squares at their corners.
const BLOCK_FRACTIONS = [0.2, 0.1, 0.05];
const DILATIONS = [1, 2, 0, 3];
// Smallest black square kept, in photo pixels of area.
const MIN_QUAD_AREA = 25;
// Two squares touch when their vertices are closer than this share of the
// smaller square's side.
const TOUCH_SHARE = 0.4;
// Corner refinement: at most this many steps, ending when one moves less
// than REFINE_EPSILON pixels; the half window is a quarter of the median
// square, within 2 ... 11 pixels.
const REFINE_STEPS = 50;
// A grid short of the pattern by at most this many rows and columns
// together is grown by them, each new corner checked by the contrast
// (gray levels) between the squares around it.
const MAX_GROWN_LINES = 2;
const CORNER_CONTRAST = 40;
// The squares around a corner are sampled this share of a lattice step
// away along both steps (short of the middle: outer squares may be cut).
const SQUARE_PROBE = 0.25;
const REFINE_EPSILON = 0.001;

function distance(a, b) {
  return Math.hypot(a[0] - b[0], a[1] - b[1]);
}

// Convex four-sided outlines of the white blobs of a binary image:
// [{vertices: [[x, y] x 4] in outline order, side}].
function blobQuads(cv, binary) {
  const contours = new cv.MatVector();
  const hierarchy = new cv.Mat();
  const approx = new cv.Mat();
  const quads = [];
  try {
    cv.findContours(binary, contours, hierarchy, cv.RETR_LIST, cv.CHAIN_APPROX_SIMPLE);
    for (let k = 0; k < contours.size(); k += 1) {
      const contour = contours.get(k);
      try {
        const area = cv.contourArea(contour);
        if (area < MIN_QUAD_AREA) continue;
        let found = false;
        for (let epsilon = 1; epsilon <= 7 && !found; epsilon += 1) {
          cv.approxPolyDP(contour, approx, epsilon, true);
          found = approx.rows === 4;
        }
        if (!found || !cv.isContourConvex(approx)) continue;
        const d = approx.data32S;
        const vertices = [0, 1, 2, 3].map((i) => [d[2 * i], d[2 * i + 1]]);
        const sides = vertices.map((v, i) => distance(v, vertices[(i + 1) % 4]));
        const shortest = Math.min(...sides), longest = Math.max(...sides);
        // Squares seen at a slant stay within these proportions.
        if (shortest < longest / 4 || area < 0.3 * shortest * longest) continue;
        quads.push({ vertices, side: Math.sqrt(area) });
      } finally {
        contour.delete();
      }
    }
  } finally {
    contours.delete();
    hierarchy.delete();
    approx.delete();
  }
  return quads;
}

// Inner corners where two quads touch: each vertex pairs with the nearest
// vertex of another quad when each is the other's nearest. Returns the
// corners [{point, side}] (side: the smaller quad's) and, per quad, the
// corner index at each vertex (or -1).
function touchingCorners(quads) {
  const vertices = [];
  quads.forEach((q, qi) => q.vertices.forEach((p, vi) => vertices.push({ p, qi, vi })));
  const nearest = vertices.map((a) => {
    let best = -1, bestDistance = Infinity;
    vertices.forEach((b, k) => {
      if (b.qi === a.qi) return;
      const d = distance(a.p, b.p);
      if (d < bestDistance) {
        best = k;
        bestDistance = d;
      }
    });
    return { best, bestDistance };
  });
  const corners = [];
  const at = quads.map(() => [-1, -1, -1, -1]);
  vertices.forEach((a, k) => {
    const { best, bestDistance } = nearest[k];
    if (best < k || nearest[best].best !== k) return;
    const b = vertices[best];
    if (bestDistance > TOUCH_SHARE * Math.min(quads[a.qi].side, quads[b.qi].side)) return;
    at[a.qi][a.vi] = at[b.qi][b.vi] = corners.length;
    corners.push({ point: [(a.p[0] + b.p[0]) / 2, (a.p[1] + b.p[1]) / 2],
      side: Math.min(quads[a.qi].side, quads[b.qi].side) });
  });
  return { corners, at };
}

function breadthFirst(neighbours, start) {
  const reach = new Array(neighbours.length).fill(-1);
  reach[start] = 0;
  const queue = [start];
  for (let head = 0; head < queue.length; head += 1) {
    for (const n of neighbours[queue[head]]) {
      if (reach[n] < 0) {
        reach[n] = reach[queue[head]] + 1;
        queue.push(n);
      }
    }
  }
  return reach;
}

// Every connected part of the corner graph that is a complete grid of at
// least 3 x 3 corners, as an array of rows of [x, y] (lattice order, not yet
// turned upright).
function grids(corners, at) {
  const neighbours = corners.map(() => new Set());
  for (const indices of at) {
    for (let v = 0; v < 4; v += 1) {
      const a = indices[v], b = indices[(v + 1) % 4];
      if (a >= 0 && b >= 0) {
        neighbours[a].add(b);
        neighbours[b].add(a);
      }
    }
  }
  const lists = neighbours.map((s) => [...s]);
  const seen = new Array(corners.length).fill(false);
  const found = [];
  for (let start = 0; start < corners.length; start += 1) {
    if (seen[start]) continue;
    const reach = breadthFirst(lists, start);
    const members = [];
    reach.forEach((r, k) => {
      if (r >= 0) {
        members.push(k);
        seen[k] = true;
      }
    });
    if (members.length < 9) continue;
    const grid = assignLattice(lists, members);
    if (grid !== null) found.push(grid.map((row) => row.map((k) => corners[k].point)));
  }
  return found;
}

// In a columns x rows grid graph the graph distance from the corner node A
// at (0, 0) is i + j and from B at (columns - 1, 0) it is columns - 1 - i + j:
// both give the lattice position. The four nodes with two neighbours are
// the grid's corners, and their distances from A give its size. Returns
// the node indices as rows, or null unless the graph is exactly that grid.
function assignLattice(lists, members) {
  const ends = members.filter((k) => lists[k].length === 2);
  if (ends.length !== 4) return null;
  const fromA = breadthFirst(lists, ends[0]);
  const sides = ends.slice(1).map((k) => fromA[k]).sort((x, y) => x - y);
  const columns = sides[0] + 1, rows = sides[1] + 1;
  if (rows < 3 || columns < 3 || sides[2] !== sides[0] + sides[1] || members.length !== columns * rows) return null;
  const b = ends.find((k) => fromA[k] === columns - 1);
  const fromB = breadthFirst(lists, b);
  const grid = Array.from({ length: rows }, () => new Array(columns).fill(-1));
  for (const k of members) {
    const twiceI = fromA[k] - fromB[k] + columns - 1, twiceJ = fromA[k] + fromB[k] - (columns - 1);
    if (twiceI % 2 !== 0 || twiceJ % 2 !== 0) return null;
    const i = twiceI / 2, j = twiceJ / 2;
    if (i < 0 || i >= columns || j < 0 || j >= rows || grid[j][i] !== -1) return null;
    grid[j][i] = k;
  }
  let edges = 0;
  for (const k of members) edges += lists[k].length;
  if (edges / 2 !== (columns - 1) * rows + columns * (rows - 1)) return null;
  return grid;
}

// The corners found between touching black squares and between touching
// white squares as one list: a white corner near a black one is the same
// corner. Returns {corners, at} with `at` for the quads of both colours.
function mergedCorners(black, white) {
  const corners = [...black.corners];
  const renumber = white.corners.map((c) => {
    const same = black.corners.findIndex((b) => distance(b.point, c.point) < TOUCH_SHARE * Math.min(b.side, c.side));
    if (same >= 0) return same;
    corners.push(c);
    return corners.length - 1;
  });
  const at = [...black.at, ...white.at.map((indices) => indices.map((k) => (k < 0 ? k : renumber[k])))];
  return { corners, at };
}

// One settings' attempt: every complete grid found. The
// dilated threshold separates the black squares, the eroded one the white
// squares (a board whose outer squares merge with a dark background still
// shows its white squares there).
function attempt(cv, photo, block, dilations) {
  const binary = new cv.Mat();
  const grown = new cv.Mat();
  const shrunk = new cv.Mat();
  const kernel = cv.Mat.ones(3, 3, cv.CV_8U);
  try {
    cv.adaptiveThreshold(photo, binary, 255, cv.ADAPTIVE_THRESH_MEAN_C, cv.THRESH_BINARY, block, 0);
    const anchor = new cv.Point(-1, -1);
    cv.dilate(binary, grown, kernel, anchor, dilations, cv.BORDER_CONSTANT, new cv.Scalar(255));
    cv.bitwise_not(grown, grown);
    cv.erode(binary, shrunk, kernel, anchor, dilations, cv.BORDER_CONSTANT, new cv.Scalar(0));
    const { corners, at } = mergedCorners(touchingCorners(blobQuads(cv, grown)),
      touchingCorners(blobQuads(cv, shrunk)));
    return grids(corners, at);
  } finally {
    binary.delete();
    grown.delete();
    shrunk.delete();
    kernel.delete();
  }
}

function bilinear(gray, width, height, x, y) {
  const cx = Math.min(Math.max(x, 0), width - 1), cy = Math.min(Math.max(y, 0), height - 1);
  const x0 = Math.min(Math.floor(cx), width - 2), y0 = Math.min(Math.floor(cy), height - 2);
  const fx = cx - x0, fy = cy - y0;
  const i = y0 * width + x0;
  return (gray[i] * (1 - fx) + gray[i + 1] * fx) * (1 - fy) +
    (gray[i + width] * (1 - fx) + gray[i + width + 1] * fx) * fy;
}

// Moves a corner to where the image gradients in a window around it are
// orthogonal to the offsets from it (the criterion of OpenCV's corner
// refinement, with its Gaussian window weights); keeps the start when the
// step leaves the window.
export function refineCorner(gray, width, height, start, half) {
  const side = 2 * half + 1;
  const weights = new Float64Array(side * side);
  for (let i = 0; i < side; i += 1) {
    for (let j = 0; j < side; j += 1) {
      const y = (i - half) / half, x = (j - half) / half;
      weights[i * side + j] = Math.exp(-x * x) * Math.exp(-y * y);
    }
  }
  let [cx, cy] = start;
  const patch = new Float64Array((side + 2) * (side + 2));
  for (let step = 0; step < REFINE_STEPS; step += 1) {
    for (let i = 0; i < side + 2; i += 1) {
      for (let j = 0; j < side + 2; j += 1) {
        patch[i * (side + 2) + j] = bilinear(gray, width, height, cx + j - half - 1, cy + i - half - 1);
      }
    }
    let a = 0, b = 0, c = 0, bb1 = 0, bb2 = 0;
    for (let i = 0; i < side; i += 1) {
      const py = i - half;
      for (let j = 0; j < side; j += 1) {
        const px = j - half;
        const m = weights[i * side + j];
        const centre = (i + 1) * (side + 2) + j + 1;
        const gx = patch[centre + 1] - patch[centre - 1];
        const gy = patch[centre + side + 2] - patch[centre - side - 2];
        const gxx = gx * gx * m, gxy = gx * gy * m, gyy = gy * gy * m;
        a += gxx;
        b += gxy;
        c += gyy;
        bb1 += gxx * px + gxy * py;
        bb2 += gxy * px + gyy * py;
      }
    }
    const det = a * c - b * b;
    if (!(Math.abs(det) > Number.EPSILON * a * c)) break;
    const nx = cx + (c * bb1 - b * bb2) / det, ny = cy + (a * bb2 - b * bb1) / det;
    const moved = Math.hypot(nx - cx, ny - cy);
    cx = nx;
    cy = ny;
    if (moved < REFINE_EPSILON) break;
  }
  if (Math.abs(cx - start[0]) > half || Math.abs(cy - start[1]) > half) return [...start];
  return [cx, cy];
}

// The grid turned so that its columns run left to right and its rows top
// to bottom: of the eight turns and flips, the one whose mean steps across
// and down point most nearly along +x and +y.
export function upright(grid) {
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

// ---- growing a grid by lines it missed -----------------------------------------

const transposed = (g) => g[0].map((_, i) => g.map((row) => row[i]));

// Whether point p, with lattice steps a and b there, looks like an inner
// corner: of the four squares around it, diagonal ones alike and
// neighbouring ones far apart.
function looksLikeCorner(gray, width, height, p, a, b) {
  const at = (s, t) => {
    const x = p[0] + SQUARE_PROBE * (s * a[0] + t * b[0]), y = p[1] + SQUARE_PROBE * (s * a[1] + t * b[1]);
    if (x < 0 || y < 0 || x > width - 1 || y > height - 1) return NaN;
    return bilinear(gray, width, height, x, y);
  };
  const pp = at(1, 1), mm = at(-1, -1), pm = at(1, -1), mp = at(-1, 1);
  const contrast = Math.min(Math.abs(pp - pm), Math.abs(pp - mp), Math.abs(mm - pm), Math.abs(mm - mp));
  return contrast >= CORNER_CONTRAST && Math.abs(pp - mm) + Math.abs(pm - mp) < contrast;
}

// The grid (rows of [x, y], refined) with one more row below it or above
// it, or null unless every new point looks like a corner. Each new point
// is extrapolated from the three nearest rows and refined in a half-sized
// window (the board's edge may be near); one that does not look like a
// corner then is extrapolated along the new row from its three nearest
// neighbours there. Below is tried first.
function withRow(gray, width, height, grid, half) {
  for (const below of [true, false]) {
    const g = below ? grid : [...grid].reverse();
    const [r1, r2, r3] = [g[g.length - 1], g[g.length - 2], g[g.length - 3]];
    const columns = r1.length;
    const corner = (i, guess, window) => {
      if (guess[0] < 0 || guess[1] < 0 || guess[0] > width - 1 || guess[1] > height - 1) return null;
      const q = refineCorner(gray, width, height, guess, window);
      const sign = i + 1 < columns ? 1 : -1;
      const across = [(r1[i + sign][0] - r1[i][0]) * sign, (r1[i + sign][1] - r1[i][1]) * sign];
      const down = [q[0] - r1[i][0], q[1] - r1[i][1]];
      return looksLikeCorner(gray, width, height, q, across, down) ? q : null;
    };
    const quadratic = (a, b, c) => [3 * a[0] - 3 * b[0] + c[0], 3 * a[1] - 3 * b[1] + c[1]];
    const small = Math.max(2, half >> 1);
    const row = r1.map((p, i) => corner(i, quadratic(p, r2[i], r3[i]), small));
    for (let i = 0; i < columns; i += 1) {
      if (row[i] !== null) continue;
      const before = i >= 3 && row[i - 1] && row[i - 2] && row[i - 3];
      const after = i + 3 < columns && row[i + 1] && row[i + 2] && row[i + 3];
      const guess = before ? quadratic(row[i - 1], row[i - 2], row[i - 3])
        : after ? quadratic(row[i + 1], row[i + 2], row[i + 3]) : null;
      if (guess !== null) row[i] = corner(i, guess, small);
    }
    if (row.every((q) => q !== null)) return below ? [...grid, row] : [row, ...grid];
  }
  return null;
}

// A refined grid grown by whole rows and columns towards `wanted` = [columns,
// rows] in its own lattice order, or null when it cannot be.
function grown(gray, width, height, grid, wanted, half) {
  let g = grid;
  while (g.length < wanted[1]) {
    g = withRow(gray, width, height, g, half);
    if (g === null) return null;
  }
  while (g[0].length < wanted[0]) {
    const t = withRow(gray, width, height, transposed(g), half);
    if (t === null) return null;
    g = transposed(t);
  }
  return g;
}

// ---- finding the board ---------------------------------------------------------

const inner = (grid) => grid.length * grid[0].length;

function refined(gray, width, height, grid, half) {
  return grid.map((row) => row.map((p) => refineCorner(gray, width, height, p, half)));
}

function halfWindow(grid) {
  return Math.min(Math.max(Math.trunc(medianSquare(grid) / 4), 2), 11);
}
// The inner corners of a board of pattern = [columns, rows] inner corners
// in the photo (Uint8Array gray, width x height), or of the largest board
// found when pattern is null. Returns {grid, seen}: grid the corners as
// rows of [x, y], upright and refined (a board seen at a quarter turn comes
// back with columns and rows exchanged), or null when no such board is
// found; seen the [columns, rows] of the largest board found at all (or
// null), to tell a wrong pattern from a photo without a board.
export function findBoard(cv, gray, width, height, pattern) {
  const photo = new cv.Mat(height, width, cv.CV_8UC1);
  const wanted = pattern === null ? null : [...pattern].sort((x, y) => x - y);
  const matches = (grid) => {
    const size = [grid[0].length, grid.length].sort((x, y) => x - y);
    return wanted !== null && size[0] === wanted[0] && size[1] === wanted[1];
  };
  let largest = null, board = null;
  try {
    photo.data.set(gray);
    for (const fraction of BLOCK_FRACTIONS) {
      const block = Math.max(3, Math.round(Math.min(width, height) * fraction) | 1);
      for (const dilations of DILATIONS) {
        for (const grid of attempt(cv, photo, block, dilations)) {
          if (largest === null || inner(grid) > inner(largest)) largest = grid;
          if (board === null && matches(grid)) board = grid;
        }
        if (board !== null) break;
      }
      if (board !== null) break;
    }
  } finally {
    photo.delete();
  }
  if (pattern === null) board = largest;
  const turned = largest === null ? null : upright(largest);
  const seen = turned === null ? null : [turned[0].length, turned.length];
  if (board !== null) return { grid: upright(refined(gray, width, height, board, halfWindow(board))), seen };
  // A board found short of a line or two (its outer squares lost in the
  // background or a shadow) is grown by the lines the pattern asks for.
  if (largest !== null && pattern !== null) {
    const [columns, rows] = [largest[0].length, largest.length];
    for (const want of [[pattern[0], pattern[1]], [pattern[1], pattern[0]]]) {
      const missing = want[0] - columns + want[1] - rows;
      if (columns > want[0] || rows > want[1] || missing > MAX_GROWN_LINES) continue;
      const half = halfWindow(largest);
      const grid = grown(gray, width, height, refined(gray, width, height, largest, half), want, half);
      if (grid !== null) return { grid: upright(grid), seen };
    }
  }
  return { grid: null, seen };
}
