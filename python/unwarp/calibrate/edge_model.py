"""Continuous form of the library's sampling map.

The library maps output pixel (j, r) of a W x H target to a source position
built from the four calibration corners and four edge tilts. Written with
u = j / (W - 1) and v = r / (H - 1), the same map is a smooth function of
(u, v) and of the twelve parameters, which is what the fit works on.
"""

from typing import Any, Tuple

import numpy as np

# Order of the parameter vector: the eight grid values as the setter takes
# them (top-left x, y; top-right x, y; bottom-left x, y; bottom-right x, y),
# then the tilts of the left, top, right and bottom edges in half degrees.
GRID_SLICE = slice(0, 8)
TILT_SLICE = slice(8, 12)
PARAMETER_COUNT = 12

# Tilts at which an edge profile stays monotonic on [0, 1] and finite at
# both ends; the fit never leaves this range.
TILT_MIN = -178.0
TILT_MAX = 88.0


def edge_profile(tilt: Any, t: Any) -> np.ndarray:
    """Where interior point t of an edge lands along it for a tilt in half degrees.

    The library evaluates sin(atan t) / sin(90 - a - atan t) * sin(45 - a) / sin 45
    (a = tilt / 2 in degrees); with k = tan a that is exactly t (1 - k) / (1 - t k),
    a projective spacing that keeps both ends of the edge in place.
    """
    k = np.tan(np.radians(np.asarray(tilt, dtype=float) * 0.5))
    t = np.asarray(t, dtype=float)
    return t * (1.0 - k) / (1.0 - t * k)


def sampling_points(parameters: Any, u: np.ndarray, v: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """Source positions (x, y) of the output points (u, v), both in [0, 1]."""
    p = np.asarray(parameters, dtype=float)
    tl, tr, bl, br = p[0:2], p[2:4], p[4:6], p[6:8]
    left_tilt, top_tilt, right_tilt, bottom_tilt = p[TILT_SLICE]
    u = np.asarray(u, dtype=float)
    v = np.asarray(v, dtype=float)
    left_t = edge_profile(left_tilt, v)[..., None]
    right_t = edge_profile(right_tilt, v)[..., None]
    top_s = edge_profile(top_tilt, u)
    bottom_s = edge_profile(bottom_tilt, u)
    left = tl + (bl - tl) * left_t
    right = tr + (br - tr) * right_t
    across = ((bottom_s - top_s) * v + top_s)[..., None]
    points = left + (right - left) * across
    return points[..., 0], points[..., 1]
