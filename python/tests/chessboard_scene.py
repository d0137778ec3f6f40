"""A synthetic camera photo of a chessboard label with a known calibration.

The camera is the demo's (tools/demo/sample_calibration.cpp): a 320 x 240
frame whose label, rectified to 240 x 160, lies at corners (30, 14),
(248, 40), (18, 196), (240, 174) of an origin window at (16, 12), with edge
tilts 4, -14, -4, -10. Here the label is a chessboard of 9 x 6 inner corners
that fills it, so that the whole calibration is determined by the board.
Each photo pixel averages 4 x 4 points, each traced back to the label
through the library's model; pixel centres sit at whole coordinates, as in
the library's sampling.
"""

import numpy as np

from unwarp.calibrate.edge_model import sampling_points

PHOTO_SIZE = (320, 240)
# Calibration in photo coordinates: the grid moved by the origin window's offset.
GRID = (46, 26, 264, 52, 34, 208, 256, 186)
PERSPECTIVE = (4, -14, -4, -10)
TARGET = (240, 160)
PATTERN = (9, 6)
# Squares between the outer inner corners and the label's edges: a 10 x 7
# square board with a white border, 12 x 8 squares in all.
MARGINS = (2.0, 1.5, 2.0, 1.5)

_PAPER, _INK = 225.0, 35.0


def _label_points(x, y):
    """(u, v) of the label points that the model sends to photo points (x, y),
    by Newton's method; NaN where it finds none near the label."""
    parameters = np.r_[GRID, PERSPECTIVE].astype(float)
    u = np.full(x.shape, 0.5)
    v = np.full(x.shape, 0.5)
    step = 1e-6
    for _ in range(8):
        px, py = sampling_points(parameters, u, v)
        ux, uy = sampling_points(parameters, u + step, v)
        vx, vy = sampling_points(parameters, u, v + step)
        a, b = (ux - px) / step, (vx - px) / step
        c, d = (uy - py) / step, (vy - py) / step
        determinant = a * d - b * c
        rx, ry = px - x, py - y
        u = np.clip(u - (d * rx - b * ry) / determinant, -1.0, 2.0)
        v = np.clip(v - (a * ry - c * rx) / determinant, -1.0, 2.0)
    px, py = sampling_points(parameters, u, v)
    lost = np.hypot(px - x, py - y) > 1e-4
    return np.where(lost, np.nan, u), np.where(lost, np.nan, v)


def _colour(u, v, x, y):
    columns, rows = PATTERN
    across = columns - 1 + MARGINS[0] + MARGINS[2]
    down = rows - 1 + MARGINS[1] + MARGINS[3]
    # Square coordinates with the first inner corner at (0, 0).
    i = u * across - MARGINS[0]
    j = v * down - MARGINS[1]
    on_board = (i >= -1) & (i < columns) & (j >= -1) & (j < rows)
    dark = (np.floor(i) + np.floor(j)) % 2 == 0
    on_label = (u >= 0) & (u <= 1) & (v >= 0) & (v <= 1)
    desk = 70.0 + 30.0 * x / PHOTO_SIZE[0] + 18.0 * y / PHOTO_SIZE[1]
    colour = np.where(on_board & dark, _INK, _PAPER)
    return np.where(on_label, colour, desk)


def render():
    """The photo, uint8 of shape (240, 320)."""
    width, height = PHOTO_SIZE
    subsamples = 4
    offsets = (np.arange(subsamples) + 0.5) / subsamples - 0.5
    py, px = np.mgrid[0:height, 0:width].astype(float)
    total = np.zeros((height, width))
    for dy in offsets:
        for dx in offsets:
            x, y = px + dx, py + dy
            u, v = _label_points(x, y)
            total += _colour(np.nan_to_num(u, nan=-1.0), np.nan_to_num(v, nan=-1.0), x, y)
    return np.round(total / subsamples ** 2).astype(np.uint8)
