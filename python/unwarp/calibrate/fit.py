"""Least-squares fit of corners and edge tilts to detected board corners.

The continuous fit starts from a plane homography through the detected
corners, whose edges already give good corners and tilts, and refines all
twelve parameters on the library's own (continuous) model. The library takes
whole numbers, so the result is rounded and then improved by a greedy
search over unit steps of one parameter at a time.
"""

import numpy as np

try:
    from scipy.optimize import least_squares
except ImportError as missing:
    raise ImportError("the calibration needs SciPy: install Debian's python3-scipy "
                      "(apt-get install python3-scipy)") from missing

from .edge_model import PARAMETER_COUNT, TILT_MAX, TILT_MIN, TILT_SLICE, sampling_points

_CORNERS_UV = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
# Start corner, end corner (indices into _CORNERS_UV) of the left, top,
# right and bottom edges, in the order of the tilt parameters.
_EDGES = ((0, 2), (0, 1), (1, 3), (2, 3))
_MAX_SEARCH_PASSES = 200


def _homography(uv, points):
    """The 3x3 homography taking (u, v) to the points, by the direct linear method."""
    rows = []
    for (u, v), (x, y) in zip(uv, points):
        rows.append([u, v, 1, 0, 0, 0, -x * u, -x * v, -x])
        rows.append([0, 0, 0, u, v, 1, -y * u, -y * v, -y])
    _, _, vt = np.linalg.svd(np.asarray(rows))
    return vt[-1].reshape(3, 3)


def _apply(h, uv):
    q = np.c_[uv, np.ones(len(uv))] @ h.T
    return q[:, :2] / q[:, 2:]


def _tilt_of_edge(start, end, middle):
    """The tilt whose profile sends t = 1/2 to `middle` on the edge start-end."""
    direction = end - start
    f = float(np.dot(middle - start, direction) / np.dot(direction, direction))
    f = min(max(f, 0.05), 0.95)
    k = (1.0 - 2.0 * f) / (1.0 - f)
    return float(np.clip(2.0 * np.degrees(np.arctan(k)), TILT_MIN, TILT_MAX))


def initial_parameters(u, v, points):
    """Corners and tilts of the homography through the detected corners."""
    uv = np.c_[u.ravel(), v.ravel()]
    h = _homography(uv, points.reshape(-1, 2))
    corners = _apply(h, _CORNERS_UV)
    tilts = []
    for start, end in _EDGES:
        middle = _apply(h, ((_CORNERS_UV[start] + _CORNERS_UV[end]) / 2)[None])[0]
        tilts.append(_tilt_of_edge(corners[start], corners[end], middle))
    return np.r_[corners.ravel(), tilts]


def _residuals(parameters, u, v, points):
    x, y = sampling_points(parameters, u, v)
    return np.r_[(x - points[..., 0]).ravel(), (y - points[..., 1]).ravel()]


def fit_continuous(u, v, points):
    """The twelve real parameters that best send (u, v) to the detected points."""
    start = initial_parameters(u, v, points)
    lower = np.full(PARAMETER_COUNT, -np.inf)
    upper = np.full(PARAMETER_COUNT, np.inf)
    lower[TILT_SLICE] = TILT_MIN
    upper[TILT_SLICE] = TILT_MAX
    result = least_squares(_residuals, start, bounds=(lower, upper), args=(u, v, points),
                           x_scale="jac")
    return result.x


def squared_error(parameters, u, v, points):
    r = _residuals(parameters, u, v, points)
    return float(np.dot(r, r))


def refine_integers(parameters, u, v, points, allowed):
    """Rounded parameters, then unit steps while the squared error drops.

    `allowed(candidate)` says whether a whole-number parameter vector is
    acceptable (the setters' ranges); steps outside it are not taken.
    """
    best = np.round(parameters).astype(np.int64)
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
