"""The library's bounds and size rules as pure functions of the parameters.

Nothing here calls the library: the Rectifier uses these functions to size
its arrays, to refuse a state before a frame call, and to say in an error
which rule a refused value broke. Sizes are (width, height) pairs as the
setters take them, shapes (rows, columns) as numpy gives them.
"""
from __future__ import annotations

from typing import Any, Mapping, Optional, Sequence, Tuple

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
# Map indices and source offsets are signed 32-bit values: no frame or map
# may hold more cells.
MAX_CELLS = INT32_MAX

TONE_MIN = -64
TONE_MAX = 63

# Indices are the values the library's setters take.
QUALITIES = ("nearest", "bilinear", "bicubic")
FILTERS = ("none", "smooth", "impulse", "mosaic")
FLAGS = ("invert", "swap_axes", "mirror_x", "mirror_y")

# Rows the source frame needs for each sampler's map to be usable.
ROWS_NEEDED = {"nearest": 1, "bilinear": 2, "bicubic": 4}

Size = Tuple[int, int]
Rect = Tuple[int, int, int, int]

SIZE_RULE = f"W > 0, H > 0 and W * H <= {MAX_CELLS}"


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


def setter_rule(name: str, state: Mapping[str, Any]) -> str:
    """The rule a value of parameter `name` must meet, given the values
    stored so far (`state`: parameter name to stored value or None)."""
    if name == "cut_in":
        return f"X >= 0, Y >= 0, X < W, Y < H, {SIZE_RULE}"
    if name == "origin":
        rule = SIZE_RULE
        cut_in = state.get("cut_in")
        if cut_in is not None:
            x, y, fw, fh = cut_in
            rule += (f", and the window must fit the {fw}x{fh} frame of cut_in at "
                     f"({x}, {y}): W <= {fw - x}, H <= {fh - y}")
        return rule
    if name == "grid":
        if state.get("origin") is None:
            return ("an origin first: no origin is set, so no corner can lie inside it "
                    "(give origin=(W, H), the size of the frame the corners lie in)")
        ow, oh = state["origin"]
        return (f"all eight values >= 0, TRX and BRX at most the origin width {ow}, "
                f"BLY and BRY at most the origin height {oh}")
    if name == "target":
        return SIZE_RULE
    if name == "window":
        rule = "X >= 0, Y >= 0, W > 0, H > 0, X < W and Y < H"
        if state.get("swap_axes"):
            side = min(state.get("target") or (0, 0))
            rule += (f"; with swap_axes set the window must lie inside the {side}x{side} "
                     "square of the smaller target side: X + W and Y + H at most "
                     f"{side}")
        return rule
    if name == "tone":
        return f"an integer in {TONE_MIN} ... {TONE_MAX}"
    if name == "quality":
        return " or ".join(repr(q) for q in QUALITIES)
    if name == "filter":
        return " or ".join(repr(f) for f in FILTERS)
    return "a value the library accepts"


def cells(size: Sequence[int]) -> int:
    """Cells of a map or frame of size (W, H)."""
    return int(size[0]) * int(size[1])
