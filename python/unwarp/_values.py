"""Checking and normalising the values handed to the setters and frame calls."""
import operator

import numpy as np

from .errors import ParameterError
from .rules import INT32_MAX, INT32_MIN


def as_integer(value):
    """value as a Python int, or None when it is not an integer."""
    if isinstance(value, (bool, np.bool_)):
        return None
    try:
        return operator.index(value)
    except TypeError:
        return None


def integers(name, value, labels):
    """A tuple of len(labels) 32-bit integers, or ParameterError."""
    form = f"({', '.join(labels)}): {len(labels)} integers in {INT32_MIN} ... {INT32_MAX}"
    try:
        items = tuple(value)
    except TypeError:
        raise ParameterError(name, value, form) from None
    converted = tuple(as_integer(item) for item in items)
    if len(converted) != len(labels) or any(
            v is None or not INT32_MIN <= v <= INT32_MAX for v in converted):
        raise ParameterError(name, value, form)
    return converted


def corner_points(name, value):
    """Four (x, y) corners given as four pairs or eight numbers, flattened."""
    labels = ("TLX", "TLY", "TRX", "TRY", "BLX", "BLY", "BRX", "BRY")
    try:
        items = list(value)
        if len(items) == 4 and all(np.ndim(item) == 1 for item in items):
            items = [v for item in items for v in item]
    except TypeError:
        items = value
    try:
        return integers(name, items, labels)
    except ParameterError:
        raise ParameterError(name, value, "four (x, y) corners TL, TR, BL, BR, or eight "
                             f"integers {', '.join(labels)}") from None


def integer(name, value, low, high):
    converted = as_integer(value)
    if converted is None or not low <= converted <= high:
        raise ParameterError(name, value, f"an integer in {low} ... {high}")
    return converted


def flag(name, value):
    if isinstance(value, (bool, np.bool_)) or as_integer(value) in (0, 1):
        return bool(value)
    raise ParameterError(name, value, "True or False")


def choice(name, value, choices):
    if isinstance(value, str) and value in choices:
        return value
    raise ParameterError(name, value, " or ".join(repr(c) for c in choices))


def _describe(array):
    if not isinstance(array, np.ndarray):
        return f"a {type(array).__name__}"
    return f"an array of dtype {array.dtype} and shape {array.shape}"


def image(name, array, shape, writable=False):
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


def image_rows(name, array, shape):
    """(rows, row stride in bytes) of a uint8 array of the given shape, for
    the library to read where it lies: the array itself when its samples lie
    side by side within each row and its rows follow at a stride of at least
    a row, else a C-contiguous copy."""
    if not isinstance(array, np.ndarray) or array.dtype != np.uint8 or array.shape != shape:
        raise ValueError(f"{name} must be a uint8 array of shape {shape}, got {_describe(array)}")
    row_stride, sample_stride = array.strides
    if (sample_stride == 1 or shape[1] <= 1) and (row_stride >= shape[1] or shape[0] <= 1):
        return array, max(row_stride, shape[1])
    copy = np.ascontiguousarray(array)
    return copy, shape[1]


def image_copy(name, array, shape):
    """A C-contiguous private copy of a uint8 array of the given shape."""
    if not isinstance(array, np.ndarray) or array.dtype != np.uint8 or array.shape != shape:
        raise ValueError(f"{name} must be a uint8 array of shape {shape}, got {_describe(array)}")
    return np.array(array, order="C", copy=True)
