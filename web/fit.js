// The calibration from a chessboard's detected inner corners, as the
// Python package's unwarp-calibrate computes it: the library's sampling map
// written as a smooth function of the four corners and four edge tilts, a
// least-squares fit of those twelve values to the detected corners starting
// from the plane homography through them, then the best whole-number values
// near the fit (every tilt set within three steps, the best corners for
// each per axis, then unit steps while the error drops), with the margins
// the photo leaves around the board.
//
// A grid of corners is an array of rows of [x, y] in photo pixels, upright
// (columns left to right, rows top to bottom).

// Tilts at which an edge profile stays monotonic on [0, 1] and finite at
// both ends; the fit never leaves this range.
export const TILT_MIN = -178;
export const TILT_MAX = 88;
const TILT_RADIUS = 3;
const MAX_SEARCH_PASSES = 200;
// Margins: at most one square per side, in steps of MARGIN_STEP squares.
const MARGIN_STEP = 0.05;
const BISECTIONS = 40;
const SLACK = 1e-6;
// The library's largest map, in cells.
export const MAX_CELLS = 1 << 26;

const CORNERS_UV = [[0, 0], [1, 0], [0, 1], [1, 1]];
// Start and end corner of the left, top, right and bottom edges.
const EDGES = [[0, 2], [0, 1], [1, 3], [2, 3]];

// Python's round(): halves to the even neighbour.
export function roundHalfEven(x) {
  const r = Math.round(x);
  return Math.abs(x % 1) === 0.5 && r % 2 !== 0 ? r - 1 : r;
}

function roundTo(x, digits) {
  const scale = 10 ** digits;
  return roundHalfEven(x * scale) / scale;
}

// ---- the model ------------------------------------------------------------------

// Where interior point t of an edge lands along it for a tilt in half
// degrees: t (1 - k) / (1 - t k) with k = tan(tilt / 2 degrees).
export function edgeProfile(tilt, t) {
  const k = Math.tan((tilt * 0.5 * Math.PI) / 180);
  return (t * (1 - k)) / (1 - t * k);
}

// Source position [x, y] of output point (u, v), both in [0, 1], for the
// twelve parameters: TLX, TLY, TRX, TRY, BLX, BLY, BRX, BRY, then the left,
// top, right and bottom tilts.
export function samplingPoint(p, u, v) {
  const leftT = edgeProfile(p[8], v), rightT = edgeProfile(p[10], v);
  const topS = edgeProfile(p[9], u), bottomS = edgeProfile(p[11], u);
  const lx = p[0] + (p[4] - p[0]) * leftT, ly = p[1] + (p[5] - p[1]) * leftT;
  const rx = p[2] + (p[6] - p[2]) * rightT, ry = p[3] + (p[7] - p[3]) * rightT;
  const across = (bottomS - topS) * v + topS;
  return [lx + (rx - lx) * across, ly + (ry - ly) * across];
}

// ---- the board's layout in the output ---------------------------------------------

// Where each inner corner belongs in the output: margins (left, top, right,
// bottom) in squares widen the board's inner-corner rectangle.
export class BoardLayout {
  constructor(columns, rows, margins) {
    this.columns = columns;
    this.rows = rows;
    this.margins = [...margins];
  }

  get squaresAcross() {
    return this.columns - 1 + this.margins[0] + this.margins[2];
  }

  get squaresDown() {
    return this.rows - 1 + this.margins[1] + this.margins[3];
  }

  targetForSquare(squarePixels) {
    return [roundHalfEven(squarePixels * this.squaresAcross) + 1,
      roundHalfEven(squarePixels * this.squaresDown) + 1];
  }

  // [u, v] of every inner corner, row by row.
  normalisedCorners() {
    const uv = [];
    for (let j = 0; j < this.rows; j += 1) {
      for (let i = 0; i < this.columns; i += 1) {
        uv.push([(this.margins[0] + i) / this.squaresAcross, (this.margins[1] + j) / this.squaresDown]);
      }
    }
    return uv;
  }

  // Output-pixel [x, y] of every inner corner for a target [W, H].
  outputCorners(target) {
    return this.normalisedCorners().map(([u, v]) => [u * (target[0] - 1), v * (target[1] - 1)]);
  }
}

// ---- small linear algebra -----------------------------------------------------------

// Solves the n x n system a x = b (a as rows) by Gaussian elimination with
// partial pivoting; null when singular.
function solve(a, b) {
  const n = b.length;
  const m = a.map((row, i) => [...row, b[i]]);
  for (let c = 0; c < n; c += 1) {
    let pivot = c;
    for (let r = c + 1; r < n; r += 1) if (Math.abs(m[r][c]) > Math.abs(m[pivot][c])) pivot = r;
    if (m[pivot][c] === 0) return null;
    [m[c], m[pivot]] = [m[pivot], m[c]];
    for (let r = c + 1; r < n; r += 1) {
      const f = m[r][c] / m[c][c];
      for (let k = c; k <= n; k += 1) m[r][k] -= f * m[c][k];
    }
  }
  const x = new Array(n).fill(0);
  for (let r = n - 1; r >= 0; r -= 1) {
    let s = m[r][n];
    for (let k = r + 1; k < n; k += 1) s -= m[r][k] * x[k];
    x[r] = s / m[r][r];
  }
  return x;
}

// Eigenvector of the symmetric matrix s (rows) with the smallest eigenvalue,
// by Jacobi rotations.
function smallestEigenvector(s) {
  const n = s.length;
  const a = s.map((row) => [...row]);
  const v = Array.from({ length: n }, (_, i) => Array.from({ length: n }, (__, j) => (i === j ? 1 : 0)));
  for (let sweep = 0; sweep < 100; sweep += 1) {
    let off = 0;
    for (let p = 0; p < n; p += 1) for (let q = p + 1; q < n; q += 1) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (let p = 0; p < n; p += 1) {
      for (let q = p + 1; q < n; q += 1) {
        if (a[p][q] === 0) continue;
        const theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const t = Math.sign(theta || 1) / (Math.abs(theta) + Math.sqrt(theta * theta + 1));
        const c = 1 / Math.sqrt(t * t + 1), sn = t * c;
        for (let k = 0; k < n; k += 1) {
          const akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - sn * akq;
          a[k][q] = sn * akp + c * akq;
        }
        for (let k = 0; k < n; k += 1) {
          const apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - sn * aqk;
          a[q][k] = sn * apk + c * aqk;
        }
        for (let k = 0; k < n; k += 1) {
          const vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - sn * vkq;
          v[k][q] = sn * vkp + c * vkq;
        }
      }
    }
  }
  let best = 0;
  for (let i = 1; i < n; i += 1) if (a[i][i] < a[best][best]) best = i;
  return v.map((row) => row[best]);
}

// Similarity taking points to mean 0 and mean distance sqrt(2): [scale, cx, cy].
function normaliser(points) {
  const cx = points.reduce((s, p) => s + p[0], 0) / points.length;
  const cy = points.reduce((s, p) => s + p[1], 0) / points.length;
  const d = points.reduce((s, p) => s + Math.hypot(p[0] - cx, p[1] - cy), 0) / points.length;
  return [d > 0 ? Math.SQRT2 / d : 1, cx, cy];
}

// The 3x3 homography (rows) taking each from[k] to to[k], by the direct
// linear method (on normalised coordinates, then undone).
export function homography(from, to) {
  const [sa, ax, ay] = normaliser(from), [sb, bx, by] = normaliser(to);
  const ata = Array.from({ length: 9 }, () => new Array(9).fill(0));
  from.forEach(([u0, v0], k) => {
    const u = (u0 - ax) * sa, v = (v0 - ay) * sa;
    const x = (to[k][0] - bx) * sb, y = (to[k][1] - by) * sb;
    for (const row of [[u, v, 1, 0, 0, 0, -x * u, -x * v, -x], [0, 0, 0, u, v, 1, -y * u, -y * v, -y]]) {
      for (let i = 0; i < 9; i += 1) for (let j = 0; j < 9; j += 1) ata[i][j] += row[i] * row[j];
    }
  });
  const h = smallestEigenvector(ata);
  const hn = [h.slice(0, 3), h.slice(3, 6), h.slice(6, 9)];
  // H = Tb^-1 Hn Ta with Ta = [[sa, 0, -sa ax], [0, sa, -sa ay], [0, 0, 1]].
  const ta = [[sa, 0, -sa * ax], [0, sa, -sa * ay], [0, 0, 1]];
  const tbInverse = [[1 / sb, 0, bx], [0, 1 / sb, by], [0, 0, 1]];
  const product = (p, q) => p.map((row) => [0, 1, 2].map((j) => row.reduce((s, x, k) => s + x * q[k][j], 0)));
  return product(tbInverse, product(hn, ta));
}

export function applyHomography(h, [u, v]) {
  const w = h[2][0] * u + h[2][1] * v + h[2][2];
  return [(h[0][0] * u + h[0][1] * v + h[0][2]) / w, (h[1][0] * u + h[1][1] * v + h[1][2]) / w];
}

// ---- the continuous fit ------------------------------------------------------------

function tiltOfEdge(start, end, middle) {
  const dx = end[0] - start[0], dy = end[1] - start[1];
  let f = ((middle[0] - start[0]) * dx + (middle[1] - start[1]) * dy) / (dx * dx + dy * dy);
  f = Math.min(Math.max(f, 0.05), 0.95);
  const k = (1 - 2 * f) / (1 - f);
  return Math.min(Math.max((2 * Math.atan(k) * 180) / Math.PI, TILT_MIN), TILT_MAX);
}

// Corners and tilts of the homography through the detected corners.
export function initialParameters(uv, points) {
  const h = homography(uv, points);
  const corners = CORNERS_UV.map((c) => applyHomography(h, c));
  const tilts = EDGES.map(([s, e]) => {
    const middle = applyHomography(h, [(CORNERS_UV[s][0] + CORNERS_UV[e][0]) / 2,
      (CORNERS_UV[s][1] + CORNERS_UV[e][1]) / 2]);
    return tiltOfEdge(corners[s], corners[e], middle);
  });
  return [...corners.flat(), ...tilts];
}

function residuals(p, uv, points) {
  const r = new Float64Array(2 * uv.length);
  uv.forEach(([u, v], k) => {
    const [x, y] = samplingPoint(p, u, v);
    r[k] = x - points[k][0];
    r[uv.length + k] = y - points[k][1];
  });
  return r;
}

export function squaredError(p, uv, points) {
  let s = 0;
  for (const x of residuals(p, uv, points)) s += x * x;
  return s;
}

function clampTilts(p) {
  for (let i = 8; i < 12; i += 1) p[i] = Math.min(Math.max(p[i], TILT_MIN), TILT_MAX);
  return p;
}

// The twelve real parameters that best send the (u, v) to the points, by
// Levenberg-Marquardt with the tilts kept in range.
export function fitContinuous(uv, points) {
  let p = clampTilts(initialParameters(uv, points));
  let r = residuals(p, uv, points);
  let cost = r.reduce((s, x) => s + x * x, 0);
  let lambda = 1e-3;
  for (let iteration = 0; iteration < 500; iteration += 1) {
    const jacobian = [];
    for (let i = 0; i < 12; i += 1) {
      const h = 1e-6 * Math.max(1, Math.abs(p[i]));
      const up = [...p], down = [...p];
      up[i] += h;
      down[i] -= h;
      const ru = residuals(up, uv, points), rd = residuals(down, uv, points);
      jacobian.push(ru.map((x, k) => (x - rd[k]) / (2 * h)));
    }
    const jtj = jacobian.map((a) => jacobian.map((b) => a.reduce((s, x, k) => s + x * b[k], 0)));
    const jtr = jacobian.map((a) => a.reduce((s, x, k) => s + x * r[k], 0));
    let improved = false;
    for (let attempt = 0; attempt < 30 && !improved; attempt += 1) {
      const damped = jtj.map((row, i) => row.map((x, j) => (i === j ? x * (1 + lambda) + 1e-12 : x)));
      const step = solve(damped, jtr.map((x) => -x));
      if (step === null) {
        lambda *= 10;
        continue;
      }
      const q = clampTilts(p.map((x, i) => x + step[i]));
      const rq = residuals(q, uv, points);
      const cq = rq.reduce((s, x) => s + x * x, 0);
      if (cq < cost) {
        const reduction = (cost - cq) / cost;
        p = q;
        r = rq;
        cost = cq;
        lambda = Math.max(lambda / 10, 1e-12);
        improved = true;
        if (reduction < 1e-15) return p;
      } else {
        lambda *= 10;
      }
    }
    if (!improved) break;
  }
  return p;
}

// ---- whole numbers -------------------------------------------------------------------

// For a tilt set, the weights of the TL, TR, BL, BR corner in each point:
// with the tilts fixed the map is linear in the corners, per axis.
function cornerWeights(tilts, uv) {
  return uv.map(([u, v]) => {
    const left = edgeProfile(tilts[0], v), top = edgeProfile(tilts[1], u);
    const right = edgeProfile(tilts[2], v), bottom = edgeProfile(tilts[3], u);
    const s = top + (bottom - top) * v;
    return [(1 - left) * (1 - s), (1 - right) * s, left * (1 - s), right * s];
  });
}

// The whole-number coordinates (one axis) of the four corners among the 81
// around the rounded least-squares solution that fit `target` best and lie
// in [0, upper]: {values, error}, error Infinity when none qualifies.
function bestCorners(weights, target, upper) {
  const normal = [0, 1, 2, 3].map((a) => [0, 1, 2, 3].map((b) => weights.reduce((s, w) => s + w[a] * w[b], 0)));
  const right = [0, 1, 2, 3].map((a) => weights.reduce((s, w, k) => s + w[a] * target[k], 0));
  const continuous = solve(normal, right);
  if (continuous === null) return { values: null, error: Infinity };
  const centre = continuous.map(roundHalfEven);
  let best = null, bestError = Infinity;
  for (let n = 0; n < 81; n += 1) {
    const c = [Math.floor(n / 27) - 1, (Math.floor(n / 9) % 3) - 1, (Math.floor(n / 3) % 3) - 1, (n % 3) - 1]
      .map((d, i) => centre[i] + d);
    if (c.some((x, i) => x < 0 || x > upper[i])) continue;
    let error = 0;
    weights.forEach((w, k) => {
      const e = w[0] * c[0] + w[1] * c[1] + w[2] * c[2] + w[3] * c[3] - target[k];
      error += e * e;
    });
    if (error < bestError) {
      best = c;
      bestError = error;
    }
  }
  return { values: best, error: bestError };
}

function gridAllowed(p, [width, height]) {
  return Math.min(...p.slice(0, 8)) >= 0 && p[2] <= width && p[6] <= width && p[5] <= height &&
    p[7] <= height;
}

// The whole-number parameters closest to the points near the continuous
// fit, within the ranges the grid setter accepts for a photo of origin
// [W, H], or null when no candidate lies in those ranges.
export function integerParameters(continuous, uv, points, origin) {
  const [width, height] = origin;
  const centre = continuous.slice(8, 12).map(roundHalfEven);
  const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
  let best = null, bestError = Infinity;
  const side = 2 * TILT_RADIUS + 1;
  for (let n = 0; n < side ** 4; n += 1) {
    const offsets = [Math.floor(n / side ** 3), Math.floor(n / side ** 2) % side, Math.floor(n / side) % side, n % side];
    const tilts = offsets.map((o, i) => Math.min(Math.max(centre[i] + o - TILT_RADIUS, Math.ceil(TILT_MIN)),
      Math.floor(TILT_MAX)));
    const weights = cornerWeights(tilts, uv);
    const x = bestCorners(weights, xs, [Infinity, width, Infinity, width]);
    const y = bestCorners(weights, ys, [Infinity, Infinity, height, height]);
    const total = x.error + y.error;
    if (total < bestError) {
      bestError = total;
      best = [x.values[0], y.values[0], x.values[1], y.values[1], x.values[2], y.values[2], x.values[3],
        y.values[3], ...tilts];
    }
  }
  if (best === null) return null;
  return polished(best, uv, points, origin);
}

// Unit steps of one parameter at a time while the squared error drops.
function polished(start, uv, points, origin) {
  let best = start, bestError = squaredError(best, uv, points);
  for (let pass = 0; pass < MAX_SEARCH_PASSES; pass += 1) {
    let improved = false;
    for (let index = 0; index < 12; index += 1) {
      for (const step of [-1, 1]) {
        const candidate = [...best];
        candidate[index] += step;
        if (!gridAllowed(candidate, origin)) continue;
        const error = squaredError(candidate, uv, points);
        if (error < bestError) {
          best = candidate;
          bestError = error;
          improved = true;
        }
      }
    }
    if (!improved) break;
  }
  return best;
}

// ---- margins -------------------------------------------------------------------------

function largest(fits, cap) {
  if (fits(cap)) return cap;
  let low = 0, high = cap;
  if (!fits(low)) return 0;
  for (let i = 0; i < BISECTIONS; i += 1) {
    const middle = (low + high) / 2;
    if (fits(middle)) low = middle;
    else high = middle;
  }
  return low;
}

// Per side (left, top, right, bottom), the largest margin up to caps[s]
// squares, in steps of MARGIN_STEP, that keeps the widened board inside a
// photo of size [W, H] by the homography through the corners.
export function fittingMargins(grid, size, caps) {
  const rows = grid.length, columns = grid[0].length;
  const squares = [], flat = [];
  grid.forEach((row, j) => row.forEach((p, i) => {
    squares.push([i, j]);
    flat.push(p);
  }));
  const h = homography(squares, flat);
  const inside = (list) => list.every((s) => {
    const [x, y] = applyHomography(h, s);
    return Number.isFinite(x) && Number.isFinite(y) && x >= -SLACK && y >= -SLACK &&
      x <= size[0] + SLACK && y <= size[1] + SLACK;
  });
  const [x0, y0, x1, y1] = [0, 0, columns - 1, rows - 1];
  const edge = [(m) => [[x0 - m, y0], [x0 - m, y1]], (m) => [[x0, y0 - m], [x1, y0 - m]],
    (m) => [[x1 + m, y0], [x1 + m, y1]], (m) => [[x0, y1 + m], [x1, y1 + m]]];
  const margins = edge.map((e, s) => largest((m) => inside(e(m)), caps[s]));
  for (const [a, b] of [[0, 1], [2, 1], [0, 3], [2, 3]]) {
    const pair = [margins[a], margins[b]];
    const t = largest((f) => {
      const trial = [...margins];
      trial[a] = pair[0] * f;
      trial[b] = pair[1] * f;
      const x = a === 2 ? x1 + trial[2] : x0 - trial[0];
      const y = b === 3 ? y1 + trial[3] : y0 - trial[1];
      return inside([[x, y]]);
    }, 1);
    margins[a] = pair[0] * t;
    margins[b] = pair[1] * t;
  }
  return margins.map((m, s) => Math.min(caps[s], roundTo(Math.floor(m / MARGIN_STEP + 1e-9) * MARGIN_STEP, 2)));
}

// ---- the calibration --------------------------------------------------------------------

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const m = sorted.length >> 1;
  return sorted.length % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
}

export function medianSquare(grid) {
  const d = [];
  grid.forEach((row, j) => row.forEach((p, i) => {
    if (i + 1 < row.length) d.push(Math.hypot(row[i + 1][0] - p[0], row[i + 1][1] - p[1]));
    if (j + 1 < grid.length) d.push(Math.hypot(grid[j + 1][i][0] - p[0], grid[j + 1][i][1] - p[1]));
  }));
  return median(d);
}

// The calibration of a photo of size origin [W, H] from its board's
// detected corners (grid): {grid, perspective, target, layout}, the
// margins per side the largest up to one square that keeps the output
// inside the photo. Throws an Error saying why when none fits.
export function calibrateFromCorners(grid, origin) {
  const rows = grid.length, columns = grid[0].length;
  const points = grid.flat();
  let margins = fittingMargins(grid, origin, [1, 1, 1, 1]);
  const square = Math.max(1, roundHalfEven(medianSquare(grid)));
  for (;;) {
    const layout = new BoardLayout(columns, rows, margins);
    const target = layout.targetForSquare(square);
    if (target[0] * target[1] > MAX_CELLS) {
      throw new Error(`the ${target[0]}x${target[1]} target has more than ${MAX_CELLS} cells`);
    }
    const uv = layout.normalisedCorners();
    const continuous = fitContinuous(uv, points);
    const best = integerParameters(continuous, uv, points, origin);
    if (best !== null) return { grid: best.slice(0, 8), perspective: best.slice(8, 12), target, layout };
    if (Math.max(...margins) === 0) {
      throw new Error(`the board's output rectangle reaches outside the ${origin[0]}x${origin[1]} photo`);
    }
    margins = margins.map((m) => Math.max(0, roundTo(m - MARGIN_STEP, 2)));
  }
}
