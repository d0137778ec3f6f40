"""Calibration from one photo of a flat chessboard (needs OpenCV's Python binding).

    from unwarp.calibrate import calibrate
    result = calibrate("photo.png", "9x6")
    r = result.calibration.rectifier()   # an unwarp.Rectifier with the fitted values

The command `unwarp-calibrate` (see `python -m unwarp.calibrate --help`)
does the same from the command line and writes the report, a calibration
file, an overlay and the rectified photo.
"""

from .core import CalibrationResult, calibrate, parse_pattern
from .errors import CalibrationError
from .parameters import Calibration

__all__ = ["calibrate", "parse_pattern", "Calibration", "CalibrationResult",
           "CalibrationError"]
