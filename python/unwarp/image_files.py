"""Image files as the unwarp tool reads and writes them, through Pillow.

Frames are read as 8-bit gray from PNG, binary PGM or JPEG. Colour (RGB,
palette, colour JPEG) becomes gray by the tool's rule, 0.299 R + 0.587 G +
0.114 B in 15-bit fixed point rounded to nearest; alpha is dropped and
1-bit gray is scaled to 0 and 255. 16-bit samples, CMYK and other formats
are refused. Results are written as 8-bit gray or RGB PNG.
"""
from __future__ import annotations

import io
from typing import Any

import numpy as np

_FORMATS = {"PNG": "PNG", "JPEG": "JPEG", "PPM": "PGM"}
# The modes each format can give and how they become gray.
_GRAY_MODES = ("L", "1", "LA", "La")
_COLOUR_MODES = ("RGB", "RGBA", "RGBa", "RGBX", "P", "PA")


class ImageFileError(ValueError):
    """An image that cannot be read as an 8-bit frame; `status` is the
    tool's exit status for it (3: unreadable or unsupported)."""

    status = 3


def _pillow() -> Any:
    try:
        from PIL import Image
    except ImportError:
        raise ImportError("reading and writing image files needs Pillow "
                          "(Debian: python3-pil)") from None
    return Image


def gray_of_rgb(rgb: np.ndarray) -> np.ndarray:
    """Gray (h, w) uint8 of an (h, w, 3) uint8 RGB array, by the tool's rule."""
    weights = np.array([9798, 19235, 3735], np.uint32)
    total = rgb.astype(np.uint32) @ weights + np.uint32(16384)
    return (total >> np.uint32(15)).astype(np.uint8)


def read_gray(path: str) -> np.ndarray:
    """The image file `path` as a C-contiguous (h, w) uint8 array."""
    Image = _pillow()
    try:
        with Image.open(path) as image:
            kind = _FORMATS.get(image.format or "")
            if kind is None:
                raise ImageFileError(f"{path}: not a PNG, binary PGM or JPEG image")
            mode = image.mode
            if kind == "PGM" and mode != "L":
                raise ImageFileError(f"{path}: only 8-bit binary PGM (P5) is supported, "
                                     f"not a {mode} image")
            if mode in _GRAY_MODES:
                gray = np.asarray(image.convert("L") if mode != "L" else image)
            elif mode in _COLOUR_MODES:
                gray = gray_of_rgb(np.asarray(image.convert("RGB")))
            else:
                raise ImageFileError(f"{path}: unsupported {kind} ({mode} samples; "
                                     "8-bit gray or colour only)")
    except ImageFileError:
        raise
    except Image.DecompressionBombError as error:
        raise ImageFileError(f"{path}: too many pixels ({error})") from None
    except OSError as error:
        raise ImageFileError(f"{path}: cannot read ({error})") from None
    except (ValueError, SyntaxError) as error:  # Pillow's damaged-file errors
        raise ImageFileError(f"{path}: damaged or truncated ({error})") from None
    return np.ascontiguousarray(gray, np.uint8)


def png_bytes(image: np.ndarray) -> bytes:
    """An (h, w) gray or (h, w, 3) RGB uint8 array encoded as PNG."""
    Image = _pillow()
    buffer = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(image), "L" if image.ndim == 2 else "RGB").save(
        buffer, "PNG")
    return buffer.getvalue()
