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


def corner_points(name: str, value: Any) -> Tuple[int, ...]:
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


def image_copy(name: str, array: Any, shape: Tuple[int, ...]) -> np.ndarray:
    """A C-contiguous private copy of a uint8 array of the given shape."""
    if not isinstance(array, np.ndarray) or array.dtype != np.uint8 or array.shape != shape:
        raise ValueError(f"{name} must be a uint8 array of shape {shape}, got {_describe(array)}")
    return np.array(array, order="C", copy=True)
