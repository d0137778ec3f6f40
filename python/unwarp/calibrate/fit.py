"""Least-squares fit of corners and edge tilts to detected board corners.

The continuous fit starts from a plane homography through the detected
corners, whose edges already give good corners and tilts, and refines all
twelve parameters on the library's own (continuous) model. The library takes
whole numbers: a small search around the continuous result finds the best
whole-number parameters near it.
"""

from typing import Any, Callable, Sequence, Tuple

import numpy as np

try:
    from scipy.optimize import least_squares
except ImportError as missing:
    raise ImportError("the calibration needs SciPy: install Debian's python3-scipy "
                      "(apt-get install python3-scipy)") from missing

from .edge_model import (PARAMETER_COUNT, TILT_MAX, TILT_MIN, TILT_SLICE, edge_profile,
                         sampling_points)

_CORNERS_UV = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
# Start corner, end corner (indices into _CORNERS_UV) of the left, top,
# right and bottom edges, in the order of the tilt parameters.
_EDGES = ((0, 2), (0, 1), (1, 3), (2, 3))
_MAX_SEARCH_PASSES = 200
_TILT_RADIUS = 3
_NEIGHBOURS = np.stack(np.meshgrid(*[np.arange(-1, 2)] * 4, indexing="ij"), -1).reshape(-1, 4)


def _homography(uv: np.ndarray, points: np.ndarray) -> np.ndarray:
    """The 3x3 homography taking (u, v) to the points, by the direct linear method."""
    rows = []
    for (u, v), (x, y) in zip(uv, points):
        rows.append([u, v, 1, 0, 0, 0, -x * u, -x * v, -x])
        rows.append([0, 0, 0, u, v, 1, -y * u, -y * v, -y])
    _, _, vt = np.linalg.svd(np.asarray(rows))
    return vt[-1].reshape(3, 3)


def _apply(h: np.ndarray, uv: np.ndarray) -> np.ndarray:
    q = np.c_[uv, np.ones(len(uv))] @ h.T
    return q[:, :2] / q[:, 2:]


def _tilt_of_edge(start: np.ndarray, end: np.ndarray, middle: np.ndarray) -> float:
    """The tilt whose profile sends t = 1/2 to `middle` on the edge start-end."""
    direction = end - start
    f = float(np.dot(middle - start, direction) / np.dot(direction, direction))
    f = min(max(f, 0.05), 0.95)
    k = (1.0 - 2.0 * f) / (1.0 - f)
    return float(np.clip(2.0 * np.degrees(np.arctan(k)), TILT_MIN, TILT_MAX))


def initial_parameters(u: np.ndarray, v: np.ndarray, points: np.ndarray) -> np.ndarray:
    """Corners and tilts of the homography through the detected corners."""
    uv = np.c_[u.ravel(), v.ravel()]
    h = _homography(uv, points.reshape(-1, 2))
    corners = _apply(h, _CORNERS_UV)
    tilts = []
    for start, end in _EDGES:
        middle = _apply(h, ((_CORNERS_UV[start] + _CORNERS_UV[end]) / 2)[None])[0]
        tilts.append(_tilt_of_edge(corners[start], corners[end], middle))
    return np.r_[corners.ravel(), tilts]


def _residuals(parameters: Any, u: np.ndarray, v: np.ndarray, points: np.ndarray) -> np.ndarray:
    x, y = sampling_points(parameters, u, v)
    return np.r_[(x - points[..., 0]).ravel(), (y - points[..., 1]).ravel()]


def fit_continuous(u: np.ndarray, v: np.ndarray, points: np.ndarray) -> np.ndarray:
    """The twelve real parameters that best send (u, v) to the detected points."""
    start = initial_parameters(u, v, points)
    lower = np.full(PARAMETER_COUNT, -np.inf)
    upper = np.full(PARAMETER_COUNT, np.inf)
    lower[TILT_SLICE] = TILT_MIN
    upper[TILT_SLICE] = TILT_MAX
    result = least_squares(_residuals, start, bounds=(lower, upper), args=(u, v, points),
                           x_scale="jac")
    return result.x


def squared_error(parameters: Any, u: np.ndarray, v: np.ndarray, points: np.ndarray) -> float:
    r = _residuals(parameters, u, v, points)
    return float(np.dot(r, r))


def _corner_weights(tilts: np.ndarray, u: np.ndarray, v: np.ndarray) -> np.ndarray:
    """For each tilt set (K, 4), the weights (K, N, 4) of the top-left,
    top-right, bottom-left and bottom-right corner in each point: with the
    tilts fixed, the map is linear in the corners, separately in x and y."""
    t = tilts[:, :, None]
    left, top = edge_profile(t[:, 0], v), edge_profile(t[:, 1], u)
    right, bottom = edge_profile(t[:, 2], v), edge_profile(t[:, 3], u)
    s = top + (bottom - top) * v
    return np.stack([(1 - left) * (1 - s), (1 - right) * s, left * (1 - s), right * s], axis=-1)


def _best_corners(weights: np.ndarray, target: np.ndarray,
                  upper: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """For each tilt set, the whole-number corner coordinates (one axis) among
    the 81 around the rounded least-squares solution that fit `target` best
    and lie in [0, upper]: (K, 4) coordinates and (K,) squared errors."""
    transposed = weights.transpose(0, 2, 1)
    normal = transposed @ weights
    continuous = np.linalg.solve(normal, transposed @ target[:, None])[..., 0]
    candidates = np.round(continuous)[:, None, :] + _NEIGHBOURS[None]
    residual = candidates @ transposed - target
    error = np.sum(residual * residual, axis=-1)
    error[np.any((candidates < 0) | (candidates > upper), axis=-1)] = np.inf
    best = np.argmin(error, axis=1)
    rows = np.arange(len(best))
    return candidates[rows, best], error[rows, best]


def integer_parameters(parameters: np.ndarray, u: np.ndarray, v: np.ndarray, points: np.ndarray,
                       origin: Sequence[int]) -> Any:
    """The whole-number parameters closest to the detected points near the
    continuous fit, within the ranges the grid setter accepts for a photo of
    `origin` = (W, H), or None when no candidate lies in those ranges.

    Every tilt set within _TILT_RADIUS steps of the rounded fitted tilts is
    tried; for each, the best corners follow per axis from a linear least-
    squares fit and the 81 whole-number points around it. Unit steps of one
    parameter at a time then polish the winner.
    """
    steps = np.arange(-_TILT_RADIUS, _TILT_RADIUS + 1)
    offsets = np.stack(np.meshgrid(steps, steps, steps, steps, indexing="ij"), -1).reshape(-1, 4)
    tilts = np.clip(np.round(parameters[TILT_SLICE]) + offsets, np.ceil(TILT_MIN),
                    np.floor(TILT_MAX))
    weights = _corner_weights(tilts, u.ravel(), v.ravel())
    width, height = origin
    # The setter bounds the right-hand corners' x by the width, the bottom
    # corners' y by the height; order of the corners: TL, TR, BL, BR.
    xs, x_error = _best_corners(weights, points[..., 0].ravel(),
                                np.array([np.inf, width, np.inf, width]))
    ys, y_error = _best_corners(weights, points[..., 1].ravel(),
                                np.array([np.inf, np.inf, height, height]))
    total = x_error + y_error
    best = int(np.argmin(total))
    if not np.isfinite(total[best]):
        return None
    grid = np.stack([xs[best], ys[best]], axis=-1).ravel()
    start = np.r_[grid, tilts[best]].astype(np.int64)
    return _polished(start, u, v, points, _grid_check(origin))


def _grid_check(origin: Sequence[int]) -> Callable[[Sequence[int]], bool]:
    width, height = origin

    def allowed(p: Sequence[int]) -> bool:
        return min(p[:8]) >= 0 and p[2] <= width and p[6] <= width and p[5] <= height and \
            p[7] <= height

    return allowed


def _polished(best: Any, u: np.ndarray, v: np.ndarray, points: np.ndarray,
              allowed: Callable[[Sequence[int]], bool]) -> Any:
    """Unit steps of one parameter at a time while the squared error drops."""
    best_error = squared_error(best, u, v, points)
    for _ in range(_MAX_SEARCH_PASSES):
        improved = False
        for index in range(PARAMETER_COUNT):
            for step in (-1, 1):
                candidate = best.copy()
                candidate[index] += step
                if not allowed(candidate):
                    continue
                error = squared_error(candidate, u, v, points)
                if error < best_error:
                    best, best_error, improved = candidate, error, True
        if not improved:
            break
    return best
