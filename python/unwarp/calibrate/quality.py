"""How regular the rectified board is, for the library's map and for a homography.

The rectified photo is searched for the board again; the RMS distance of its
inner corners from where the calibration meant them to be (a perfectly
regular grid) measures everything the edge-tilt model, the integer
parameters and the sampling leave over. The same figure for OpenCV's
homography on the same detected corners shows how the model compares with
a full plane projection.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .core import CalibrationResult

from dataclasses import dataclass

import numpy as np

from . import errors
from .detection import find_board
from .opencv import cv2


@dataclass(frozen=True)
class GridDeviation:
    rms: float  # output pixels
    maximum: float  # output pixels
    square: float  # output pixels per square

    @property
    def rms_squares(self) -> float:
        return self.rms / self.square


def grid_deviation(rectified: np.ndarray, result: CalibrationResult) -> GridDeviation:
    """The deviation of the board's inner corners in a rectified picture of
    result's target size from the regular grid the calibration aims at."""
    layout, target = result.layout, result.calibration.target
    board = find_board(rectified, (layout.columns, layout.rows), "rectified photo")
    if (board.columns, board.rows) != (layout.columns, layout.rows):
        raise errors.CalibrationError("the rectified board is turned by a quarter turn",
                                      errors.NOT_FOUND)
    x, y = layout.output_corners(target)
    distance = np.hypot(board.points[..., 0] - x, board.points[..., 1] - y)
    square = np.mean([(target[0] - 1) / layout.squares_across,
                      (target[1] - 1) / layout.squares_down])
    return GridDeviation(float(np.sqrt(np.mean(distance ** 2))), float(distance.max()),
                         float(square))


def library_rectified(result: CalibrationResult) -> np.ndarray:
    """The photo rectified by the library with the fitted calibration."""
    with result.calibration.rectifier() as rectifier:
        return rectifier.rectify(result.photo)


def homography_rectified(result: CalibrationResult) -> np.ndarray:
    """The photo rectified by OpenCV's homography from the same detected corners
    to the same regular grid, with bilinear sampling like the library's."""
    x, y = result.layout.output_corners(result.calibration.target)
    h, _ = cv2.findHomography(result.board.points.reshape(-1, 2),
                              np.stack([x, y], axis=-1).reshape(-1, 2))
    return cv2.warpPerspective(result.photo, h, result.calibration.target,
                               flags=cv2.INTER_LINEAR)
