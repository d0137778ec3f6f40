"""Source positions of output points as the library's own map gives them.

The library's position query answers whole pixels only. The fractions come
from two frames rectified with bilinear sampling: one whose columns
alternate between 0 and 255 and one whose rows do. A cell with fraction f
(in 1/256) between an even and an odd column reads 255 * f / 256 truncated,
between an odd and an even one 255 minus that, so each output sample tells
its cell's fraction to within 1/256 of a pixel.
"""

from typing import Any, Tuple

import numpy as np

from ..rectifier import Rectifier


def _stripes(shape: Tuple[int, int], axis: int) -> np.ndarray:
    """0 on even and 255 on odd columns (axis 1) or rows (axis 0)."""
    return np.where(np.indices(shape)[axis] % 2 == 1, 255, 0).astype(np.uint8)


def _fraction(samples: np.ndarray, whole: np.ndarray) -> np.ndarray:
    """Fractional position (0 ... 1) of each cell from its stripe sample and
    the whole-pixel position the query gave."""
    rising = np.where(whole % 2 == 0, samples, 255 - samples).astype(float)
    # rising = floor(255 f / 256) is f - 1 for f >= 1 and 0 for f in {0, 1};
    # the middle of the positions that give it:
    low = np.where(rising > 0, rising + 1, 0)
    return (low + rising + 2) / 2 / 256


def _cell_positions(rectifier: Rectifier, px: np.ndarray,
                    py: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """Sub-pixel source positions of the output pixels (px, py)."""
    saved_quality = rectifier.quality
    rectifier.quality = "bilinear"
    try:
        shape = rectifier.source_shape
        by_column = rectifier.rectify(_stripes(shape, 1))[py, px]
        by_row = rectifier.rectify(_stripes(shape, 0))[py, px]
    finally:
        rectifier.quality = saved_quality
    whole = np.array([rectifier.source_position(int(a), int(b))
                      for a, b in zip(px.ravel(), py.ravel())]).reshape(px.shape + (2,))
    return (whole[..., 0] + _fraction(by_column, whole[..., 0]),
            whole[..., 1] + _fraction(by_row, whole[..., 1]))


def library_positions(rectifier: Rectifier, x: Any, y: Any) -> Tuple[np.ndarray, np.ndarray]:
    """Source positions (sx, sy) of output points (x, y) through `rectifier`'s
    map; points between output pixels take the bilinear blend of the four
    pixels around them.

    The rectifier must leave sample values alone (no tone curve, filter,
    inversion or references), and the positions must lie outside the 5 x 5
    background patch at the source's top left, which the library overwrites.
    """
    rows, columns = rectifier.output_shape
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    x0 = np.clip(np.floor(x), 0, max(columns - 2, 0)).astype(int)
    y0 = np.clip(np.floor(y), 0, max(rows - 2, 0)).astype(int)
    wx, wy = x - x0, y - y0
    px = np.stack([x0, np.minimum(x0 + 1, columns - 1)] * 2, axis=-1)
    py = np.stack([y0, y0, np.minimum(y0 + 1, rows - 1), np.minimum(y0 + 1, rows - 1)],
                  axis=-1)
    sx, sy = _cell_positions(rectifier, px, py)
    weights = np.stack([(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy], axis=-1)
    return np.sum(sx * weights, axis=-1), np.sum(sy * weights, axis=-1)
