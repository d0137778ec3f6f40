// How far the library's map misses the board's detected corners, in photo
// pixels, as unwarp-calibrate reports it: each inner corner's place in the
// output is sent through the library's own map, with the map's fractions
// read back from two frames rectified with bilinear sampling, one whose
// columns alternate between 0 and 255 and one whose rows do. A cell with
// fraction f (in 1/256) between an even and an odd column reads
// 255 f / 256 truncated, between an odd and an even one 255 minus that.

function stripes(width, height, byColumn) {
  const frame = new Uint8Array(width * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) frame[y * width + x] = (byColumn ? x : y) % 2 === 1 ? 255 : 0;
  }
  return frame;
}

// Fractional position (0 ... 1) of a cell from its stripe sample and the
// whole-pixel position the query gave: the middle of the fractions that
// give that sample.
function fraction(sample, whole) {
  const rising = whole % 2 === 0 ? sample : 255 - sample;
  const low = rising > 0 ? rising + 1 : 0;
  return (low + rising + 2) / 2 / 256;
}

// Source positions [sx, sy] of output points [x, y] through the library's
// map for the geometry {origin, grid, perspective, target} (and cutIn, if
// any); points between output pixels take the bilinear blend of the four
// pixels around them. `lib` is the loaded UnwarpLibrary.
export function libraryPositions(lib, geometry, points) {
  const parameters = { origin: geometry.origin, grid: geometry.grid, perspective: geometry.perspective,
    target: geometry.target, quality: "bilinear" };
  if (geometry.cutIn) parameters.cutIn = geometry.cutIn;
  const rect = lib.rectifier(parameters);
  try {
    const [ws, hs] = rect.sourceSize;
    const [columns, rows] = rect.outputSize;
    const byColumn = rect.rectify(stripes(ws, hs, true));
    const byRow = rect.rectify(stripes(ws, hs, false));
    const cell = (px, py) => {
      const [wx, wy] = rect.sourcePosition(px, py);
      const k = py * columns + px;
      return [wx + fraction(byColumn[k], wx), wy + fraction(byRow[k], wy)];
    };
    return points.map(([x, y]) => {
      const x0 = Math.min(Math.max(Math.floor(x), 0), Math.max(columns - 2, 0));
      const y0 = Math.min(Math.max(Math.floor(y), 0), Math.max(rows - 2, 0));
      const x1 = Math.min(x0 + 1, columns - 1), y1 = Math.min(y0 + 1, rows - 1);
      const fx = x - x0, fy = y - y0;
      const corners = [cell(x0, y0), cell(x1, y0), cell(x0, y1), cell(x1, y1)];
      const weights = [(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy];
      return [0, 1].map((axis) => corners.reduce((s, c, i) => s + c[axis] * weights[i], 0));
    });
  } finally {
    rect.close();
  }
}

// The residual of each detected corner (rows of [x, y], source-frame
// pixels) for the geometry, with the board's layout from fit.js:
// {vectors: [[dx, dy]] row by row (library position minus detected corner),
// distances, rms, maximum, worst: [column, row]}.
export function residualFigure(lib, geometry, layout, detected) {
  const predicted = libraryPositions(lib, geometry, layout.outputCorners(geometry.target));
  const points = detected.flat();
  const vectors = predicted.map((p, k) => [p[0] - points[k][0], p[1] - points[k][1]]);
  const distances = vectors.map(([dx, dy]) => Math.hypot(dx, dy));
  const rms = Math.sqrt(distances.reduce((s, d) => s + d * d, 0) / distances.length);
  let worst = 0;
  distances.forEach((d, k) => {
    if (d > distances[worst]) worst = k;
  });
  const columns = detected[0].length;
  return { vectors, distances, rms, maximum: distances[worst], worst: [worst % columns, Math.floor(worst / columns)] };
}
