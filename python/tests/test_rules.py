"""The size, window and setter rules of unwarp.rules, as pure functions, and
the source frame a Rectifier asks for against the one the library uses."""
import os
import subprocess
import sys

import numpy as np
import pytest

import unwarp
from unwarp import rules

ORIGIN = (640, 480)

# (cut_in, the source frame (W, H)): the full frame only when it is larger
# than the origin window in both directions.
SOURCE_FRAMES = {
    "no cut-in": (None, ORIGIN),
    "larger both ways": ((10, 6, 700, 500), (700, 500)),
    "larger by one both ways": ((1, 1, 641, 481), (641, 481)),
    "wider, equally high": ((30, 0, 700, 480), ORIGIN),
    "higher, equally wide": ((0, 20, 640, 520), ORIGIN),
    "wider, less high": ((0, 0, 700, 400), ORIGIN),
    "equal": ((0, 0, 640, 480), ORIGIN),
}


@pytest.mark.parametrize("cut_in, expected", SOURCE_FRAMES.values(), ids=SOURCE_FRAMES)
def test_source_size_is_the_full_frame_only_when_larger_both_ways(cut_in, expected):
    assert rules.source_size(ORIGIN, cut_in) == expected


@pytest.mark.parametrize("cut_in, expected", [c for c in SOURCE_FRAMES.values() if c[0]],
                         ids=[k for k, c in SOURCE_FRAMES.items() if c[0]])
def test_rectifier_source_shape_is_the_frame_the_library_reads(cut_in, expected):
    # Built in an order the setters accept for every case: the full frame
    # first, then an origin window that fits it.
    x, y, fw, fh = cut_in
    origin = (min(ORIGIN[0], fw - x), min(ORIGIN[1], fh - y))
    with unwarp.Rectifier(cut_in=cut_in, origin=origin,
                          grid=((2, 3), (origin[0] - 1, 0), (0, origin[1] - 1),
                                (origin[0] - 1, origin[1] - 1))) as r:
        ws, hs = rules.source_size(origin, cut_in)
        assert r.source_shape == (hs, ws)
        if origin == ORIGIN:
            assert (ws, hs) == expected
        # The library moves the corners by the cut-in offset only when it
        # reads the full frame: its answer for output pixel (0, 0), the
        # top-left corner, tells which frame it uses.
        offset = (x, y) if (ws, hs) == (fw, fh) else (0, 0)
        assert r.source_position(0, 0) == (2 + offset[0], 3 + offset[1])
        frame = np.zeros(r.source_shape, np.uint8)
        r.rectify(frame)


# (window, target, swap_axes, output shape, why it cannot be written)
WINDOWS = {
    "no window": (None, (40, 30), False, (30, 40), None),
    "no window, swapped": (None, (40, 30), True, (40, 30), None),
    "inside": ((2, 3, 10, 5), (40, 30), False, (5, 10), None),
    "touching the right edge": ((30, 0, 10, 5), (40, 30), False, (5, 10), None),
    "one past the right edge": ((31, 0, 10, 5), (40, 30), False, (5, 10),
                                "window (31, 0, 10, 5) lies outside the 40x30 output frame"),
    "below the swapped frame": ((0, 35, 10, 6), (40, 30), True, (6, 10),
                                "lies outside the 30x40 output frame"),
    "inside the swapped frame only": ((0, 35, 10, 5), (40, 30), True, (5, 10), None),
}


@pytest.mark.parametrize("window, target, swap, shape, outside", WINDOWS.values(), ids=WINDOWS)
def test_output_shape_and_window_fit(window, target, swap, shape, outside):
    assert rules.output_shape(window, target, swap) == shape
    problem = rules.window_outside(window, target, swap)
    if outside is None:
        assert problem is None
    else:
        assert outside in problem


# (parameter, stored values, a part of the rule's text)
SETTER_RULES = {
    "origin alone": ("origin", {}, f"W > 0, H > 0 and W * H <= {rules.MAX_CELLS}"),
    "origin in a frame": ("origin", {"cut_in": (600, 10, 640, 480)},
                          "fit the 640x480 frame of cut_in at (600, 10): W <= 40, H <= 470"),
    "grid": ("grid", {"origin": (64, 48)}, "at most the origin width 64, BLY and BRY at most "
             "the origin height 48"),
    "grid without origin": ("grid", {}, "no origin is set"),
    "window": ("window", {"swap_axes": False}, "X < W and Y < H"),
    "window swapped": ("window", {"swap_axes": True, "target": (100, 50)},
                       "inside the 50x50 square of the smaller target side"),
    "tone": ("tone", {}, f"an integer in {rules.TONE_MIN} ... {rules.TONE_MAX}"),
    "quality": ("quality", {}, "'nearest' or 'bilinear' or 'bicubic'"),
}


@pytest.mark.parametrize("name, state, text", SETTER_RULES.values(), ids=SETTER_RULES)
def test_setter_rule_texts_name_the_bounds_that_apply_now(name, state, text):
    assert text in rules.setter_rule(name, state)


def test_rules_work_without_the_library(tmp_path):
    environment = dict(os.environ, UNWARP_LIBRARY=str(tmp_path / "absent.so"))
    probe = ("import unwarp.rules as r, unwarp._library as l\n"
             "assert r.source_size((4, 3), (1, 1, 6, 5)) == (6, 5)\n"
             "assert 'W <= 5' in r.setter_rule('origin', {'cut_in': (1, 1, 6, 5)})\n"
             "assert l._loaded is None\n")
    completed = subprocess.run([sys.executable, "-c", probe], env=environment,
                               capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr


def test_tone_bounds_are_the_library_s():
    with unwarp.Rectifier(origin=(8, 6)) as r:
        for accepted in (rules.TONE_MIN, rules.TONE_MAX):
            r.tone = accepted
        for refused in (rules.TONE_MIN - 1, rules.TONE_MAX + 1):
            with pytest.raises(unwarp.ParameterError):
                r.tone = refused
        # The library itself refuses just outside the bounds.
        lib = unwarp._library.library()
        assert lib.unwarp_linear(r._handle, rules.TONE_MAX + 1) == -3
        assert lib.unwarp_linear(r._handle, rules.TONE_MIN - 1) == -3
        assert lib.unwarp_linear(r._handle, rules.TONE_MAX) == 0
