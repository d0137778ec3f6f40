"""OpenCV's Python binding, which only the calibration needs."""

try:
    import cv2
except ImportError as missing:
    raise ImportError(
        "the calibration needs OpenCV's Python binding: install Debian's python3-opencv "
        "(apt-get install python3-opencv)") from missing

__all__ = ["cv2"]
