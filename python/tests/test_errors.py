"""Bad input: every class raises the documented exception with its message,
and nothing reaches the library or changes its state."""
import gc
import os
import subprocess
import sys

import numpy as np
import pytest

import unwarp
import unwarp._memory
from conftest import sample_frame
from test_results_match_tool import TILTED

U8 = np.uint8


def read_only(array):
    array = array.copy()
    array.setflags(write=False)
    return array


def overlapping_out(frame):
    return frame.reshape(-1)[:30 * 40].reshape(30, 40)


def stale_reference(r, frame):
    r.dark = frame
    r.origin = (62, 47)
    r.rectify(sample_frame((47, 62)))


# Each call gets a Rectifier with TILTED (source (48, 64), output (30, 40))
# and a writable frame that must come out unchanged.
BAD_ARRAYS = {
    "frame-dtype": (lambda r, f: r.rectify(f.astype(np.uint16)),
                    r"frame must be a uint8 array of shape \(48, 64\), got an array of dtype uint16"),
    "frame-shape": (lambda r, f: r.rectify(f[:-1], inplace=True),
                    r"frame must be a C-contiguous uint8 array of shape \(48, 64\), got an array "
                    r"of dtype uint8 and shape \(47, 64\)"),
    "frame-list": (lambda r, f: r.rectify(f.tolist()), r"shape \(48, 64\), got a list"),
    "mosaic-frame-3d": (lambda r, f: r.rectify_mosaic(np.dstack([f] * 3)),
                        r"frame must be a uint8 array of shape \(48, 64\)"),
    "inplace-non-contiguous": (lambda r, f: r.rectify(np.repeat(f, 2, axis=1)[:, ::2], inplace=True),
                               r"got a non-contiguous array"),
    "inplace-read-only": (lambda r, f: r.rectify(read_only(f), inplace=True),
                          r"frame must be .*, got a read-only array"),
    "out-shape": (lambda r, f: r.rectify(f, out=np.empty((40, 30), U8), inplace=True),
                  r"out must be a C-contiguous uint8 array of shape \(30, 40\)"),
    "out-dtype": (lambda r, f: r.rectify(f, out=np.empty((30, 40), np.int8), inplace=True),
                  r"out must be .* shape \(30, 40\), got an array of dtype int8"),
    "out-read-only": (lambda r, f: r.rectify(f, out=read_only(np.empty((30, 40), U8)),
                                             inplace=True), r"out must be .*read-only"),
    "out-overlaps-frame": (lambda r, f: r.rectify(f, out=overlapping_out(f), inplace=True),
                           r"out must not overlap frame"),
    "mosaic-out-shape": (lambda r, f: r.rectify_mosaic(f, out=np.empty((30, 40), U8), inplace=True),
                         r"out must be .* shape \(30, 40, 3\)"),
    "dark-shape": (lambda r, f: setattr(r, "dark", f[:, :-2]),
                   r"dark must be a uint8 array of shape \(48, 64\), got .* shape \(48, 62\)"),
    "bright-dtype": (lambda r, f: setattr(r, "bright", f.astype(float)),
                     r"bright must be a uint8 array of shape \(48, 64\), got .* float64"),
    "reference-stale-after-origin": (stale_reference,
                                     r"dark has shape \(48, 64\) but the source frame is now "
                                     r"\(47, 62\); set dark again"),
    "position-x": (lambda r, f: r.source_position(40, 0),
                   r"x=40 must be an integer in 0 \.\.\. 39 \(output shape \(30, 40\)\)"),
    "position-y": (lambda r, f: r.source_position(0, -1), r"y=-1 must be an integer in 0 \.\.\. 29"),
    "position-step": (lambda r, f: r.source_positions(step=0),
                      r"step=0 refused: an integer in 1 \.\.\. 2147483647"),
    "mosaic-needs-nearest": (lambda r, f: (setattr(r, "quality", "bilinear"),
                                           r.rectify_mosaic(f, inplace=True)),
                             r"quality='bilinear' refused: 'nearest' for rectify_mosaic"),
}


@pytest.mark.parametrize("call, message", BAD_ARRAYS.values(), ids=BAD_ARRAYS)
def test_bad_arrays_raise_value_error_before_the_library_runs(call, message):
    with unwarp.Rectifier(**TILTED, tone=30) as r:
        frame = sample_frame(r.source_shape)
        original = frame.copy()
        with pytest.raises(ValueError, match=message):
            call(r, frame)
        np.testing.assert_array_equal(frame, original)


SWAPPED = dict(TILTED, swap_axes=True)
FULL_FRAME = dict(TILTED, cut_in=(5, 3, 80, 60))

# (starting parameters, parameter, refused value, message)
REFUSED = {
    "quality": (TILTED, "quality", "cubic",
                r"quality='cubic' refused: 'nearest' or 'bilinear' or 'bicubic'"),
    "tone-high": (TILTED, "tone", 64, r"tone=64 refused: the strength must lie in -64\.\.63$"),
    "tone-low": (TILTED, "tone", -65, r"tone=-65 refused: the strength must lie in -64\.\.63$"),
    "filter": (TILTED, "filter", "blur",
               r"filter='blur' refused: 'none' or 'smooth' or 'impulse' or 'mosaic'"),
    "invert": (TILTED, "invert", 2, r"invert=2 refused: True or False"),
    "cut-in-x": (TILTED, "cut_in", (4, 0, 4, 10),
                 r"cut_in=\(4, 0, 4, 10\) refused: X must be smaller than W$"),
    "origin-zero": (TILTED, "origin", (0, 48), r"origin=\(0, 48\) refused: W must be > 0$"),
    "origin-outside-full-frame": (FULL_FRAME, "origin", (76, 48),
                                  r"fit inside the cut_in frame: "
                                  r"X \+ W <= frame width \(5 \+ 76 > 80\)$"),
    "origin-beyond-int32": (TILTED, "origin", (2**31, 1),
                            r"\(W, H\): 2 integers in -2147483648 \.\.\. 2147483647"),
    "grid-right-edge": (TILTED, "grid", ((0, 0), (65, 0), (0, 47), (63, 47)),
                        r"refused: TRX must be at most the origin width 64$"),
    "grid-form": (TILTED, "grid", (1, 2, 3), r"four \(x, y\) corners TL, TR, BL, BR"),
    "target-zero": (TILTED, "target", (0, 30), r"refused: W must be > 0$"),
    "target-too-many-cells": (TILTED, "target", (65536, 65536),
                              r"W x H must be at most 2147483647 pixels "
                              r"\(65536 x 65536 is 4294967296\)"),
    "perspective-length": (TILTED, "perspective", (1, 2, 3),
                           r"perspective=\(1, 2, 3\) refused: \(L, T, R, B\): 4 integers"),
    "window-offset": (TILTED, "window", (50, 0, 40, 10), r"refused: X must be smaller than W$"),
    "window-swapped": (SWAPPED, "window", (0, 0, 30, 31),
                       r"inside the square of the smaller target side \(30\)$"),
    "window-unset": (dict(TILTED, window=(1, 1, 20, 20)), "window", None,
                     r"window=None refused: .*cannot be unset .*\(0, 0, width, height\)"),
    "origin-not-integers": (TILTED, "origin", (64.0, 48), r"\(W, H\): 2 integers"),
}


@pytest.mark.parametrize("start, name, value, message", REFUSED.values(), ids=REFUSED)
def test_refused_setter_names_value_and_range_and_changes_nothing(start, name, value, message):
    with unwarp.Rectifier(**start) as r, unwarp.Rectifier(**start) as untouched:
        before = getattr(r, name)
        with pytest.raises(unwarp.ParameterError, match=message) as refused:
            setattr(r, name, value)
        assert (refused.value.parameter, refused.value.value) == (name, value)
        assert getattr(r, name) == before
        frame = sample_frame(r.source_shape)
        np.testing.assert_array_equal(r.rectify(frame), untouched.rectify(frame))


BAD_KEYWORDS = {
    "refused-value": (dict(TILTED, tone=99), unwarp.ParameterError, r"tone=99 refused",
                      ["unwarp_init", "unwarp_free"]),
    "origin-not-integers": (dict(origin=(1.5, 2)), unwarp.ParameterError,
                            r"origin=\(1.5, 2\) refused", ["unwarp_init", "unwarp_free"]),
    "unknown-name": (dict(colour=True), TypeError, r"unexpected keyword argument .colour.", []),
}


@pytest.mark.parametrize("parameters, error, message, lifecycle", BAD_KEYWORDS.values(),
                         ids=BAD_KEYWORDS)
def test_bad_keyword_parameter_raises_and_leaves_no_context(
        parameters, error, message, lifecycle, recording):
    lib = recording()
    # `raised` keeps the traceback, and with it the half-built object, alive:
    # the context must be released without the garbage collector.
    with pytest.raises(error, match=message) as raised:  # noqa: F841
        unwarp.Rectifier(**parameters)
    assert [name for name, _ in lib.calls if name in ("unwarp_init", "unwarp_free")] == lifecycle


NOT_READY = {
    "no-origin": (dict(target=(10, 10)), "rectify", r"no origin size set"),
    "no-target": (dict(origin=(64, 48), target=None), "rectify",
                  r"no target size set"),
    "window-outside-frame": (dict(TILTED, window=(0, 0, 40, 30), target=(20, 20)), "rectify",
                             r"window \(0, 0, 40, 30\) lies outside the 20x20 output frame"),
    "source-too-low-for-bicubic": (dict(origin=(8, 3), target=(8, 3), quality="bicubic"),
                                   "rectify", r"rectify: no usable sampling map"),
    "positions-too-low-for-bilinear": (dict(origin=(8, 1), target=(8, 1), quality="bilinear"),
                                       "source_positions", r"no usable sampling map"),
}


@pytest.mark.parametrize("parameters, method, message", NOT_READY.values(), ids=NOT_READY)
def test_state_the_library_cannot_rectify_raises_unwarp_error(parameters, method, message):
    order = ("origin", "grid", "quality", "window", "target")  # target last: may shrink
    r = unwarp.Rectifier(**{k: parameters[k] for k in parameters if k not in order})
    for name in order:
        if parameters.get(name) is not None:
            setattr(r, name, parameters[name])
    with r, pytest.raises(unwarp.UnwarpError, match=message):
        if method == "rectify":
            r.rectify(np.zeros(r.source_shape, U8))
        else:
            r.source_positions()


class RecordingLibrary:
    """The real library, with calls recorded and chosen statuses returned
    instead of calling chosen functions."""

    def __init__(self, real, fail=None, status=0):
        self.real, self.fail, self.status, self.calls = real, fail, status, []

    def __getattr__(self, name):
        function = getattr(self.real, name)

        def call(*arguments):
            self.calls.append((name, arguments))
            return self.status if name == self.fail else function(*arguments)

        return call


@pytest.fixture
def recording(monkeypatch):
    def install(fail=None, status=0):
        lib = RecordingLibrary(unwarp._library.library(), fail, status)
        monkeypatch.setattr(unwarp.rectifier, "library", lambda: lib)
        return lib

    return install


def _frame_call(method, threads, inplace):
    return lambda: getattr(unwarp.Rectifier(**TILTED, threads=threads), method)(
        np.zeros((48, 64), U8), inplace=inplace)


OUT_OF_MEMORY = {
    "unwarp_init": lambda: unwarp.Rectifier(**TILTED),
    "unwarp_image": _frame_call("rectify", 1, True),
    "unwarp_image_to_rgb": _frame_call("rectify_mosaic", 1, True),
    "unwarp_image_parallel": _frame_call("rectify", 2, True),
    "unwarp_image_to_rgb_parallel": _frame_call("rectify_mosaic", 2, True),
    "unwarp_image_strided": _frame_call("rectify", 1, False),
    "unwarp_image_to_rgb_interleaved": _frame_call("rectify_mosaic", 1, False),
    "unwarp_image_strided_parallel": _frame_call("rectify", 2, False),
    "unwarp_image_to_rgb_interleaved_parallel": _frame_call("rectify_mosaic", 2, False),
}


@pytest.mark.parametrize("function, call", OUT_OF_MEMORY.items(), ids=OUT_OF_MEMORY)
def test_exhausted_memory_raises_memory_error(function, call, recording):
    recording(fail=function, status=-2)
    with pytest.raises(MemoryError, match=f"{function}|rectify"):
        call()


def close_twice(r):
    r.close()
    r.close()


def leave_with_block(r):
    with r:
        pass


ENDINGS = {"close-twice": close_twice, "with-block": leave_with_block,
           "garbage-collector": lambda r: None}


@pytest.mark.parametrize("end", ENDINGS.values(), ids=ENDINGS)
def test_context_is_released_exactly_once(end, recording):
    lib = recording()
    r = unwarp.Rectifier(**TILTED)
    handle = r._handle
    end(r)
    del r
    gc.collect()
    assert [a for name, a in lib.calls if name == "unwarp_free"] == [(handle,)]


AFTER_CLOSE = {
    "rectify": lambda r: r.rectify(np.zeros((48, 64), U8)),
    "rectify_mosaic": lambda r: r.rectify_mosaic(np.zeros((48, 64), U8)),
    "source_position": lambda r: r.source_position(0, 0),
    "source_positions": lambda r: r.source_positions(),
    "set-tone": lambda r: setattr(r, "tone", 5),
    "set-invert": lambda r: setattr(r, "invert", True),
    "set-dark": lambda r: setattr(r, "dark", np.zeros((48, 64), U8)),
    "enter": lambda r: r.__enter__(),
}


@pytest.mark.parametrize("call", AFTER_CLOSE.values(), ids=AFTER_CLOSE)
def test_closed_rectifier_raises(call):
    r = unwarp.Rectifier(**TILTED)
    r.close()
    assert r.closed
    with pytest.raises(unwarp.UnwarpError, match="this Rectifier is closed"):
        call(r)


# Maps too large for the memory, in a child process whose address space is
# limited to 64 MiB more than the 2.4 GB that the tables of 20000 x 20000
# cells need: the package lets the library try (a map beyond the limit
# itself is refused before, see below), and the allocation fails, since
# the process already uses more than 64 MiB.
MEMORY_PRELUDE = """
import resource
import numpy as np
import unwarp

HUGE = (20000, 20000)
FRAME = np.random.default_rng(5).integers(0, 256, (48, 64), dtype=np.uint8)
GRID = ((2, 3), (61, 1), (1, 45), (63, 47))
unwarp.Rectifier(origin=(64, 48))  # loads the library before the limit
with open("/proc/self/status") as status:
    used = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
assert used > 2**26, used
tables = 6 * HUGE[0] * HUGE[1] + 8 * HUGE[0]
resource.setrlimit(resource.RLIMIT_AS, (tables + 2**26, resource.getrlimit(resource.RLIMIT_AS)[1]))


def refused(call, *expected):
    try:
        call()
    except MemoryError as error:
        for text in expected:
            assert text in str(error), (text, str(error))
    else:
        raise AssertionError("no MemoryError")
"""

MEMORY_CASES = {
    "constructor": """
refused(lambda: unwarp.Rectifier(origin=(640, 480), target=HUGE),
        "target=(20000, 20000): not enough memory for the tables of a 20000x20000 map")
""",
    "assignment-keeps-the-previous-map": """
r = unwarp.Rectifier(origin=(64, 48), grid=GRID, target=(40, 30), quality="bicubic")
before = r.rectify(FRAME)
refused(lambda: setattr(r, "target", HUGE), "previous parameters are kept")
assert r.target == (40, 30)
np.testing.assert_array_equal(r.rectify(FRAME), before)
r.tone = 20  # later assignments rebuild the previous map, not the huge one
""",
    "first-target": """
r = unwarp.Rectifier(quality="bilinear")
refused(lambda: setattr(r, "target", HUGE), "previous parameters are kept")
assert r.target is None
r.tone = 5
r.origin = (64, 48)
r.grid = GRID
r.target = (40, 30)
with unwarp.Rectifier(quality="bilinear", tone=5, origin=(64, 48), grid=GRID,
                      target=(40, 30)) as fresh:
    np.testing.assert_array_equal(r.rectify(FRAME), fresh.rectify(FRAME))
""",
    # Values accepted in an order the constructor's order would refuse: a
    # window set before swap_axes, a grid wider than a later origin.
    "order-dependent-values-survive": """
r = unwarp.Rectifier(origin=(64, 48), grid=GRID, target=(40, 50), perspective=(4, 0, -6, 2))
r.window = (0, 0, 45, 30)
r.swap_axes = True
r.origin = (50, 40)
r.cut_in = (3, 2, 60, 50)
frame = np.random.default_rng(6).integers(0, 256, r.source_shape, dtype=np.uint8)
r.dark = np.full(r.source_shape, 5, np.uint8)
before = r.rectify(frame)
refused(lambda: setattr(r, "target", HUGE), "previous parameters are kept")
assert (r.target, r.window, r.origin) == ((40, 50), (0, 0, 45, 30), (50, 40))
np.testing.assert_array_equal(r.rectify(frame), before)
""",
}


@pytest.mark.parametrize("case", MEMORY_CASES.values(), ids=MEMORY_CASES)
def test_unallocatable_map_raises_memory_error_at_the_assignment(case):
    completed = subprocess.run([sys.executable, "-c", MEMORY_PRELUDE + case + "print('done')"],
                               capture_output=True, text=True)
    assert completed.returncode == 0 and completed.stdout == "done\n", completed.stderr[-2000:]


# The smallest limit wins and is named; "max" and no cgroup file are none.
GIB = 1 << 30
LIMITS = [
    ((16 * GIB, None, None, None), (16 * GIB, "physical memory")),
    ((16 * GIB, "max\n", None, None), (16 * GIB, "physical memory")),
    ((16 * GIB, "1073741824\n", None, None), (GIB, "the cgroup's memory.max")),
    ((16 * GIB, "34359738368\n", None, None), (16 * GIB, "physical memory")),
    ((16 * GIB, "max\n", 2 * GIB, None), (2 * GIB, "RLIMIT_AS")),
    ((16 * GIB, "8589934592\n", 4 * GIB, 3 * GIB), (3 * GIB, "RLIMIT_DATA")),
    ((None, None, None, None), (None, "")),
]


@pytest.mark.parametrize("limits, expected", LIMITS)
def test_the_smallest_memory_limit_wins_and_is_named(limits, expected):
    assert unwarp._memory.smallest_limit(*limits) == expected


def test_this_process_has_a_memory_limit():
    assert unwarp._memory.process_memory_limit()[0] is not None


# A map at the library's size limit, in a process that may have 1 GB: the
# tables (6 bytes a cell, 8 a column) are refused before they are built.
# One thread, so that no pool's stacks count against the limit.
BEYOND_MEMORY = (
    "import resource, unwarp\n"
    "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))\n"
    "try:\n"
    "    unwarp.Rectifier(origin=(2**31 - 1, 1), threads=1)\n"
    "except MemoryError as error:\n"
    "    print(error)\n"
    "r = unwarp.Rectifier(origin=(64, 48), target=(32, 24), threads=1)\n"
    "try:\n"
    "    r.target = (46000, 46000)\n"
    "except MemoryError as error:\n"
    "    print(error)\n"
    "print(r.target)\n")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="resource limits are POSIX")
def test_map_beyond_the_processs_memory_raises_memory_error_naming_the_bytes():
    completed = subprocess.run([sys.executable, "-c", BEYOND_MEMORY], capture_output=True,
                               text=True)
    assert completed.returncode == 0, completed.stderr[-2000:]
    lines = completed.stdout.splitlines()
    width = 2**31 - 1
    assert lines[0] == (f"target=({width}, 1): the tables of a {width}x1 map need "
                        f"{6 * width + 8 * width} bytes, more than the {1 << 30} bytes this "
                        "process may have (RLIMIT_AS)")
    assert lines[1].startswith("target=(46000, 46000): the tables of a 46000x46000 map need "
                               f"{6 * 46000 * 46000 + 8 * 46000} bytes")
    assert lines[2] == "(32, 24)"  # the previous target is kept
