"""Checking and normalising the values handed to the setters and frame calls."""
import operator
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from .errors import ParameterError
from .rules import INT32_MAX, INT32_MIN


def as_integer(value: Any) -> Optional[int]:
    """value as a Python int, or None when it is not an integer."""
    if isinstance(value, (bool, np.bool_)):
        return None
    try:
        return operator.index(value)
    except TypeError:
        return None


def integers(name: str, value: Any, labels: Sequence[str]) -> Tuple[int, ...]:
    """A tuple of len(labels) 32-bit integers, or ParameterError."""
    form = f"({', '.join(labels)}): {len(labels)} integers in {INT32_MIN} ... {INT32_MAX}"
    try:
        items = tuple(value)
    except TypeError:
        raise ParameterError(name, value, form) from None
    converted = tuple(as_integer(item) for item in items)
    checked = tuple(v for v in converted if v is not None and INT32_MIN <= v <= INT32_MAX)
    if len(checked) != len(labels) or len(converted) != len(labels):
        raise ParameterError(name, value, form)
    return checked


# The shapes of four corners as OpenCV's functions give them: (4, 1, 2)
# (contours, approxPolyDP, findChessboardCorners' points), (4, 2), or flat.
CORNER_SHAPES = ((4, 1, 2), (4, 2), (8,))


def rounded_corner(coordinate: float) -> int:
    """A float corner coordinate as the setter takes it: the nearest
    integer, halves rounded up (floor(v + 0.5)), so that 10.5 -> 11 and
    -0.5 -> 0."""
    return int(np.floor(coordinate + 0.5))


def corner_points(name: str, value: Any) -> Tuple[int, ...]:
    """Four (x, y) corners TL, TR, BL, BR, flattened to eight integers.

    Taken as four pairs or eight numbers, or as an array of one of
    CORNER_SHAPES; float coordinates (OpenCV's float32 corners) are
    rounded by rounded_corner()."""
    labels = ("TLX", "TLY", "TRX", "TRY", "BLX", "BLY", "BRX", "BRY")
    accepted = ("four (x, y) corners TL, TR, BL, BR (an array of shape (4, 1, 2), (4, 2) or "
                f"(8,); floats are rounded to the nearest integer, halves up), or eight "
                f"integers {', '.join(labels)}")
    try:
        array = np.asarray(value)
    except (TypeError, ValueError):
        array = None
    items: Any
    if array is not None and array.dtype != object and array.shape in CORNER_SHAPES:
        flat = array.reshape(8)
        if np.issubdtype(flat.dtype, np.floating):
            if not np.isfinite(flat).all():
                raise ParameterError(name, value, accepted + ", all finite")
            items = [rounded_corner(v) for v in flat.tolist()]
        else:
            items = list(flat)
    else:
        try:
            items = list(value)
            if len(items) == 4 and all(np.ndim(item) == 1 for item in items):
                items = [v for item in items for v in item]
        except TypeError:
            items = value
    try:
        return integers(name, items, labels)
    except ParameterError:
        raise ParameterError(name, value, accepted) from None


def integer(name: str, value: Any, low: int, high: int) -> int:
    converted = as_integer(value)
    if converted is None or not low <= converted <= high:
        raise ParameterError(name, value, f"an integer in {low} ... {high}")
    return converted


def flag(name: str, value: Any) -> bool:
    if isinstance(value, (bool, np.bool_)) or as_integer(value) in (0, 1):
        return bool(value)
    raise ParameterError(name, value, "True or False")


def choice(name: str, value: Any, choices: Sequence[str]) -> str:
    if isinstance(value, str) and value in choices:
        return value
    raise ParameterError(name, value, " or ".join(repr(c) for c in choices))


def _describe(array: Any) -> str:
    if not isinstance(array, np.ndarray):
        return f"a {type(array).__name__}"
    return f"an array of dtype {array.dtype} and shape {array.shape}"


def image(name: str, array: Any, shape: Tuple[int, ...], writable: bool = False) -> np.ndarray:
    """array unchanged, after checking it is a C-contiguous uint8 array of
    the given shape (and writable if asked); ValueError otherwise."""
    expected = f"{name} must be a C-contiguous uint8 array of shape {shape}"
    if not isinstance(array, np.ndarray) or array.dtype != np.uint8 or array.shape != shape:
        raise ValueError(f"{expected}, got {_describe(array)}")
    if not array.flags.c_contiguous:
        raise ValueError(f"{expected}, got a non-contiguous array (pass np.ascontiguousarray({name}))")
    if writable and not array.flags.writeable:
        raise ValueError(f"{expected}, got a read-only array")
    return array


# gray= of the frame calls: the channel order of a colour frame.
GRAY_CONVERSIONS = ("bgr", "rgb")
# The tool's and unwarp-calibrate's (OpenCV's) rule, in 15-bit fixed
# point; the weights sum to 32768, so white stays 255.
GRAY_RULE = "0.299 R + 0.587 G + 0.114 B"
_GRAY_WEIGHTS = (9798, 19235, 3735)  # R, G, B


def colour_to_gray(name: str, array: Any, conversion: Optional[str], inplace: bool) -> Any:
    """A colour frame (rows, columns, 3) converted to gray by the channel
    order `conversion` names; any other array is returned as it is (and
    checked by the caller). A colour frame without a conversion is a
    ValueError that says how to convert it."""
    if conversion is not None:
        choice("gray", conversion, GRAY_CONVERSIONS)
    if not (isinstance(array, np.ndarray) and array.ndim == 3 and array.shape[2] == 3):
        return array
    if conversion is None:
        raise ValueError(
            f"{name} is a colour frame of shape {array.shape}, but the library rectifies gray "
            f"frames: pass gray='bgr' (OpenCV's channel order) or gray='rgb' to convert it as "
            f"{GRAY_RULE}, or convert it first with cv2.cvtColor({name}, cv2.COLOR_BGR2GRAY)")
    if array.dtype != np.uint8:
        raise ValueError(f"{name} must be a uint8 colour frame for gray={conversion!r}, "
                         f"got {_describe(array)}")
    if inplace:
        raise ValueError(f"inplace=True conditions the caller's gray array; {name} converted "
                         f"by gray={conversion!r} is a new array (leave inplace off)")
    red, green, blue = (2, 1, 0) if conversion == "bgr" else (0, 1, 2)
    total = np.full(array.shape[:2], 16384, np.uint32)
    for channel, weight in zip((red, green, blue), _GRAY_WEIGHTS):
        total += array[..., channel].astype(np.uint32) * np.uint32(weight)
    return (total >> 15).astype(np.uint8)


def image_rows(name: str, array: Any, shape: Tuple[int, int]) -> Tuple[np.ndarray, int]:
    """(rows, row stride in bytes) of a uint8 array of the given shape, for
    the library to read where it lies: the array itself when its samples lie
    side by side within each row and its rows follow at a stride of at least
    a row, else a C-contiguous copy."""
    if not isinstance(array, np.ndarray) or array.dtype != np.uint8 or array.shape != shape:
        raise ValueError(f"{name} must be a uint8 array of shape {shape}, got {_describe(array)}")
    row_stride, sample_stride = array.strides
    if (sample_stride == 1 or shape[1] <= 1) and (row_stride >= shape[1] or shape[0] <= 1):
        return array, max(row_stride, shape[1])
    return np.ascontiguousarray(array), shape[1]


def image_copy(name: str, array: Any, shape: Tuple[int, ...]) -> np.ndarray:
    """A C-contiguous private copy of a uint8 array of the given shape."""
    if not isinstance(array, np.ndarray) or array.dtype != np.uint8 or array.shape != shape:
        raise ValueError(f"{name} must be a uint8 array of shape {shape}, got {_describe(array)}")
    return np.array(array, order="C", copy=True)
