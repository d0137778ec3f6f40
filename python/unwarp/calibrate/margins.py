"""How many squares of margin fit between the board and the photo's edges.

The plane homography through the detected corners tells where the board's
plane continues beyond its outer inner corners. A side's margin fits when
that side's edge, widened by the margin, stays inside the photo; a corner
where two margins meet must fit too, and both are scaled down until it does.
The homography only estimates the library's model, so the caller checks
the result with the fit itself.
"""

import math

from typing import Any, Callable, Sequence, Tuple

import numpy as np

from .fit import _apply, _homography

SIDES = ("left", "top", "right", "bottom")
# Margins are chosen in steps of this many squares, rounding down.
STEP = 0.05
_BISECTIONS = 40
# Pixels of rounding in the homography that still count as inside.
_SLACK = 1e-6


def board_homography(points: np.ndarray) -> np.ndarray:
    """The homography taking square coordinates (column, row of the inner
    corner) to photo pixels, for corners `points` of shape (rows, columns, 2)."""
    rows, columns = points.shape[:2]
    j, i = np.mgrid[0:rows, 0:columns]
    return _homography(np.c_[i.ravel(), j.ravel()].astype(float), points.reshape(-1, 2))


def _inside(h: np.ndarray, squares: Any, size: Sequence[int]) -> bool:
    """Whether the square coordinates (N, 2) all land inside a photo of size
    (W, H): in [0, W] x [0, H], the range the grid setter takes."""
    xy = _apply(h, np.asarray(squares, dtype=float))
    low, high = -_SLACK, np.asarray(size, dtype=float) + _SLACK
    return bool(np.all(np.isfinite(xy)) and np.all(xy >= low) and np.all(xy <= high))


def _rectangle(columns: int, rows: int,
               margins: Sequence[float]) -> Tuple[float, float, float, float]:
    left, top, right, bottom = margins
    x0, x1 = -left, columns - 1 + right
    y0, y1 = -top, rows - 1 + bottom
    return x0, y0, x1, y1


def _largest(fits: Callable[[float], bool], cap: float) -> float:
    """The largest m in [0, cap] with fits(m), assuming fits holds below some
    bound; 0 when not even fits(0)."""
    if fits(cap):
        return cap
    low, high = 0.0, cap
    if not fits(low):
        return 0.0
    for _ in range(_BISECTIONS):
        middle = (low + high) / 2
        low, high = (middle, high) if fits(middle) else (low, middle)
    return low


def fitting_margins(points: np.ndarray, size: Sequence[int], caps: Sequence[float]) -> Any:
    """Per side (left, top, right, bottom), the largest margin up to caps[s]
    squares, in steps of STEP, that keeps the widened board inside a photo
    of size (W, H)."""
    rows, columns = points.shape[:2]
    h = board_homography(points)

    def edge(side: str, m: float) -> Any:
        # The side's edge at margin m, over the board's own extent.
        x0, y0, x1, y1 = _rectangle(columns, rows, (0, 0, 0, 0))
        return {"left": [(x0 - m, y0), (x0 - m, y1)], "top": [(x0, y0 - m), (x1, y0 - m)],
                "right": [(x1 + m, y0), (x1 + m, y1)],
                "bottom": [(x0, y1 + m), (x1, y1 + m)]}[side]

    def side_fits(side: str) -> Callable[[float], bool]:
        return lambda m: _inside(h, edge(side, m), size)

    margins = [_largest(side_fits(s), float(caps[i])) for i, s in enumerate(SIDES)]
    # Corners: (horizontal side, vertical side) indices into SIDES.
    for a, b in ((0, 1), (2, 1), (0, 3), (2, 3)):
        pair = (margins[a], margins[b])

        def corner_fits(t: float, a: int = a, b: int = b, pair: Any = pair) -> bool:
            trial = list(margins)
            trial[a], trial[b] = pair[0] * t, pair[1] * t
            x0, y0, x1, y1 = _rectangle(columns, rows, trial)
            return _inside(h, [(x1 if a == 2 else x0, y1 if b == 3 else y0)], size)

        t = _largest(corner_fits, 1.0)
        margins[a], margins[b] = pair[0] * t, pair[1] * t
    return tuple(min(float(c), round(math.floor(m / STEP + 1e-9) * STEP, 2))
                 for m, c in zip(margins, caps))
