"""The library's bounds and size rules as pure functions of the parameters.

Nothing here calls the library: the Rectifier uses these functions to size
its arrays, to refuse a state before a frame call, and to say in an error
which rule a refused value broke. The bounds, choices and rules come from
the parameter sheet (_sheet.py, generated from params/parameters.json).
Sizes are (width, height) pairs as the setters take them, shapes (rows,
columns) as numpy gives them.
"""
from __future__ import annotations

from typing import Any, Mapping, Optional, Sequence, Tuple

from . import _sheet

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
# Map indices and source offsets are signed 32-bit values: no frame or map
# may hold more cells.
MAX_CELLS = _sheet.MAX_CELLS

TONE_MIN = _sheet.TONE_MIN
TONE_MAX = _sheet.TONE_MAX
MAX_THREADS = _sheet.MAX_THREADS
CALIBRATION_BYTES = _sheet.CALIBRATION_BYTES
CALIBRATION_DEPTH = _sheet.CALIBRATION_DEPTH

# Indices are the values the library's setters take.
QUALITIES = _sheet.BY_NAME["quality"].choices
FILTERS = _sheet.BY_NAME["filter"].choices
FLAGS = tuple(row.name for row in _sheet.ROWS if row.kind == "flag" and row.name)

# Rows the source frame needs for each sampler's map to be usable.
ROWS_NEEDED = {"nearest": 1, "bilinear": 2, "bicubic": 4}

Size = Tuple[int, int]
Rect = Tuple[int, int, int, int]


def source_size(origin: Optional[Sequence[int]], cut_in: Optional[Sequence[int]]) -> Size:
    """(Ws, Hs): the full frame of cut_in when it is larger than the origin
    window in both directions (strictly), otherwise the origin window;
    (0, 0) while neither gives a size."""
    ow, oh = origin if origin is not None else (0, 0)
    if cut_in is not None and cut_in[2] > ow and cut_in[3] > oh:
        return cut_in[2], cut_in[3]
    return ow, oh


def output_frame_size(target: Optional[Sequence[int]], swap_axes: bool) -> Size:
    """(width, height) of the output frame: the target, exchanged with swap_axes."""
    tw, th = target if target is not None else (0, 0)
    return (th, tw) if swap_axes else (tw, th)


def output_shape(window: Optional[Sequence[int]], target: Optional[Sequence[int]],
                 swap_axes: bool) -> Size:
    """(rows, columns) of a rectified result: the window, or the whole output frame."""
    if window is not None:
        return window[3], window[2]
    width, height = output_frame_size(target, swap_axes)
    return height, width


def window_outside(window: Optional[Sequence[int]], target: Optional[Sequence[int]],
                   swap_axes: bool) -> Optional[str]:
    """Why a stored window cannot be written now, or None when it fits."""
    if window is None:
        return None
    width, height = output_frame_size(target, swap_axes)
    if window[0] + window[2] > width or window[1] + window[3] > height:
        return f"window {tuple(window)} lies outside the {width}x{height} output frame"
    return None


class Facts:
    """The values a check reads: parameter `own`'s value and the others'
    stored ones (`state`: parameter name to value or None), as integers: a
    flag 0 or 1, a choice its index, an unset value 0."""

    def __init__(self, own: str, state: Mapping[str, Any]) -> None:
        self._own = own
        self._state = state

    def own(self, index: int) -> int:
        return self.of(self._own, index)

    def of(self, name: str, index: int) -> int:
        value = self._state.get(name)
        if value is None:
            return 0
        if isinstance(value, str):
            return _sheet.BY_NAME[name].choices.index(value)
        if isinstance(value, (bool, int)):
            return int(value)
        items = tuple(value)
        return int(items[index]) if index < len(items) else 0

    def given(self, name: str) -> bool:
        return self._state.get(name) is not None


def first_broken_rule(name: str, state: Mapping[str, Any]) -> str:
    """The sentence of the first library check that parameter `name`'s
    value in `state` breaks, given the other values stored there; "" when
    it breaks none (the library refused a combination the sheet does not
    name)."""
    facts = Facts(name, state)
    for holds, says in _sheet.BY_NAME[name].checks:
        if not holds(facts):
            return says(facts)
    return ""


def cells(size: Sequence[int]) -> int:
    """Cells of a map or frame of size (W, H)."""
    return int(size[0]) * int(size[1])
