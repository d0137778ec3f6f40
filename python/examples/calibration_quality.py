"""How regular a calibrated photo comes out: the library's edge-tilt model
against OpenCV's homography on the same detected corners.

usage: python3 calibration_quality.py [--pictures DIR] [PHOTO[:PATTERN] ...]

For each photo (default: the real photos in python/tests/data, 9x6), the
photo is calibrated, rectified with the result through the library, and the
board's inner corners are detected again in the output; their RMS distance
from the perfectly regular grid the calibration aims at is reported in
output pixels and as a fraction of the square size. Next to it stands the
same figure for cv2.findHomography on the same corners with
cv2.warpPerspective to the same output (bilinear in both). Prints a Markdown
table. With --pictures, writes the first photo's overlay (around the board, JPEG)
and the two rectified results side by side (PNG) into DIR.
Needs OpenCV's Python binding and SciPy (Debian python3-opencv, python3-scipy).
"""
import argparse
import sys
from pathlib import Path

import cv2
import numpy as np

from unwarp.calibrate import CalibrationError, calibrate, quality
from unwarp.calibrate.overlay import draw_overlay

DATA = Path(__file__).resolve().parents[1] / "tests" / "data"


def _labelled(picture, text):
    bordered = cv2.copyMakeBorder(picture, 22, 4, 4, 4, cv2.BORDER_CONSTANT,
                                  value=(255, 255, 255))
    cv2.putText(bordered, text, (6, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 0), 1,
                cv2.LINE_AA)
    return bordered


def _around_board(overlay, result):
    """The part of the overlay around the fitted quadrilateral, with the
    residuals written above it."""
    scale = overlay.shape[0] // result.photo.shape[0]
    corners = np.reshape(result.calibration.grid, (4, 2)) * scale
    left, top = np.maximum(corners.min(axis=0) - 12 * scale, 0).astype(int)
    right, bottom = (corners.max(axis=0) + 12 * scale).astype(int)
    return _labelled(overlay[top:bottom, left:right],
                     f"detected corners (green) and the library's map (red): "
                     f"RMS {result.rms:.2f} px, max {result.maximum:.2f} px (in the photo)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("photos", nargs="*", metavar="PHOTO[:PATTERN]")
    parser.add_argument("--pictures", type=Path, metavar="DIR")
    arguments = parser.parse_args()
    photos = arguments.photos or [f"{p}:9x6" for p in sorted(DATA.glob("*.jpg"))]

    print("| photo | fit residual RMS / max (photo px) | edge-tilt model: RMS (px) | "
          "of a square | homography: RMS (px) | of a square |")
    print("|---|---|---|---|---|---|")
    for index, entry in enumerate(photos):
        path, _, pattern = entry.partition(":")
        try:
            result = calibrate(path, pattern or "9x6")
            ours_picture = quality.library_rectified(result)
            theirs_picture = quality.homography_rectified(result)
            ours = quality.grid_deviation(ours_picture, result)
            theirs = quality.grid_deviation(theirs_picture, result)
        except CalibrationError as error:
            print(f"{path}: {error}", file=sys.stderr)
            return error.exit_status
        print(f"| {Path(path).name} | {result.rms:.2f} / {result.maximum:.2f} | "
              f"{ours.rms:.2f} | {ours.rms_squares:.3f} | {theirs.rms:.2f} | "
              f"{theirs.rms_squares:.3f} |")
        if arguments.pictures and index == 0:
            arguments.pictures.mkdir(parents=True, exist_ok=True)
            cv2.imwrite(str(arguments.pictures / "calibration_overlay.jpg"),
                        _around_board(draw_overlay(result, legend=False), result))
            side_by_side = np.hstack([
                _labelled(ours_picture, f"libunwarp: {ours.rms:.2f} px RMS"),
                _labelled(theirs_picture, f"homography: {theirs.rms:.2f} px RMS")])
            cv2.imwrite(str(arguments.pictures / "calibration_rectified.png"), side_by_side)
    return 0


if __name__ == "__main__":
    sys.exit(main())
