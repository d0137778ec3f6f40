"""Calibration from one photo of a flat chessboard (needs OpenCV's Python binding
and SciPy).

    from unwarp.calibrate import calibrate
    result = calibrate("photo.png", "9x6")
    r = result.calibration.rectifier()   # an unwarp.Rectifier with the fitted values

The command `unwarp-calibrate` (or `python -m unwarp.calibrate`; see its
--help) does the same from the command line and writes the report, a
calibration file, an overlay and the rectified photo.
"""

import importlib

# Loaded on first use, so that `python -m unwarp.calibrate` can say what is
# missing when OpenCV or SciPy is not installed.
_EXPORTS = {"calibrate": "core", "calibrate_photos": "core", "parse_pattern": "core",
            "CalibrationResult": "core", "JointCalibration": "core",
            "CalibrationError": "errors", "Calibration": "parameters"}

__all__ = ["calibrate", "calibrate_photos", "parse_pattern", "Calibration",
           "CalibrationResult", "JointCalibration", "CalibrationError"]


def __getattr__(name):
    if name not in _EXPORTS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f".{_EXPORTS[name]}", __name__), name)
