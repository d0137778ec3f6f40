"""The overlay picture: detected corners against where the fitted map puts them."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Tuple

if TYPE_CHECKING:
    from .core import CalibrationResult

import numpy as np

from .opencv import cv2

_DETECTED = (60, 200, 60)  # green (OpenCV's BGR order)
_FITTED = (40, 40, 230)  # red
_QUADRILATERAL = (230, 150, 30)  # blue
_LABEL = (0, 215, 255)  # yellow
_SHIFT = 4  # drawing coordinates in 1/16 pixel
_LABELLED = 3


def _point(p: Any) -> Tuple[int, ...]:
    return tuple(int(round(v * (1 << _SHIFT))) for v in p)


def draw_overlay(result: CalibrationResult, legend: bool = True) -> np.ndarray:
    """The photo in colour with the fitted quadrilateral (blue), the detected
    corners (green circles), the library's positions for the ideal corners
    (red crosses) and the worst residuals labelled in pixels; with `legend`,
    a line of text at the top says which is which."""
    scale = max(1, int(np.ceil(800 / max(result.photo.shape))))
    picture = cv2.cvtColor(result.photo, cv2.COLOR_GRAY2BGR)
    picture = cv2.resize(picture, None, fx=scale, fy=scale, interpolation=cv2.INTER_NEAREST)

    def at(p: Any) -> Tuple[int, ...]:
        # Pixel centres sit at whole coordinates in the photo.
        return _point((np.asarray(p) + 0.5) * scale - 0.5)

    g = np.asarray(result.calibration.grid, dtype=float).reshape(4, 2)
    outline = np.array([at(g[i]) for i in (0, 1, 3, 2)], np.int32)
    cv2.polylines(picture, [outline], True, _QUADRILATERAL, 1, cv2.LINE_AA, _SHIFT)

    detected = result.board.points.reshape(-1, 2)
    predicted = result.predicted.reshape(-1, 2)
    size = 3 * scale
    for d, p in zip(detected, predicted):
        cv2.line(picture, at(d), at(p), _LABEL, 1, cv2.LINE_AA, _SHIFT)
        cv2.circle(picture, at(d), size << _SHIFT, _DETECTED, 1, cv2.LINE_AA, _SHIFT)
        x, y = (p + 0.5) * scale - 0.5
        cv2.line(picture, _point((x - size, y)), _point((x + size, y)), _FITTED, 1,
                 cv2.LINE_AA, _SHIFT)
        cv2.line(picture, _point((x, y - size)), _point((x, y + size)), _FITTED, 1,
                 cv2.LINE_AA, _SHIFT)

    residuals = result.residuals.ravel()
    for index in np.argsort(residuals)[::-1][:_LABELLED]:
        x, y = (detected[index] + 0.5) * scale
        cv2.putText(picture, f"{residuals[index]:.1f}", (int(x) + size + 2, int(y) - size - 2),
                    cv2.FONT_HERSHEY_SIMPLEX, 0.4 * scale ** 0.5, _LABEL, 1, cv2.LINE_AA)
    if not legend:
        return picture
    text = (f"detected (green) vs fitted (red): RMS {result.rms:.2f} px, "
            f"max {result.maximum:.2f} px")
    cv2.putText(picture, text, (6, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 0), 3,
                cv2.LINE_AA)
    cv2.putText(picture, text, (6, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (255, 255, 255), 1,
                cv2.LINE_AA)
    return picture
