"""The default margin: per side the largest, up to a cap, that keeps the
widened board inside the photo, for boards whose plane is known exactly."""
import numpy as np
import pytest

pytest.importorskip("scipy")

from unwarp.calibrate.margins import fitting_margins  # noqa: E402

SQUARE = 20.0


def board(origin, angle=0.0, columns=9, rows=6):
    """Inner corners (rows, columns, 2) of a board with 20-pixel squares whose
    first inner corner is at `origin`, turned by `angle` degrees."""
    j, i = np.mgrid[0:rows, 0:columns].astype(float)
    c, s = np.cos(np.radians(angle)), np.sin(np.radians(angle))
    x, y = SQUARE * i, SQUARE * j
    return np.stack([origin[0] + c * x - s * y, origin[1] + s * x + c * y], axis=-1)


# (first inner corner, photo size, caps, margins). The last inner corner is
# 160 pixels right of and 100 below the first.
CASES = {
    "room on every side": ((30, 25), (300, 200), (1, 1, 1, 1), (1, 1, 1, 1)),
    "tight right and bottom": ((30, 25), (202, 133), (1, 1, 1, 1), (1, 1, 0.6, 0.4)),
    "rounded down to a step": ((27.9, 25), (300, 200), (2, 1, 1, 1), (1.35, 1, 1, 1)),
    "caps above one": ((30, 25), (300, 200), (0.5, 2, 2, 2), (0.5, 1.25, 2, 2)),
    "board on the edge": ((0, 25), (300, 125), (1, 1, 1, 1), (0, 1, 1, 0)),
}


@pytest.mark.parametrize("first, size, caps, expected", CASES.values(), ids=CASES)
def test_each_side_gets_the_largest_margin_that_fits(first, size, caps, expected):
    assert fitting_margins(board(first), size, caps) == pytest.approx(expected)


def test_a_turned_board_keeps_every_corner_of_its_rectangle_inside():
    points = board((60, 20), angle=20)
    size = (240, 190)
    left, top, right, bottom = fitting_margins(points, size, (1, 1, 1, 1))
    assert min(left, top, right, bottom) > 0 and max(left, top, right, bottom) < 1
    c, s = np.cos(np.radians(20)), np.sin(np.radians(20))
    for i, j in ((-left, -top), (8 + right, -top), (-left, 5 + bottom), (8 + right, 5 + bottom)):
        x = 60 + SQUARE * (c * i - s * j)
        y = 20 + SQUARE * (s * i + c * j)
        assert 0 <= x <= size[0] and 0 <= y <= size[1]
