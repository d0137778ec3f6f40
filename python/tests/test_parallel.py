"""Frames spread over a Rectifier's thread pool: the bytes of one thread for
every thread count, the refused counts, the pool's library, and the mosaic's
two layouts."""
import ctypes
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import unwarp
from conftest import sample_frame
from test_results_match_tool import BRIGHT, DARK

# Large enough that the library splits conditioning and sampling into bands.
GEOMETRY = dict(origin=(640, 480), grid=((30, 20), (610, 8), (12, 470), (630, 452)),
                perspective=(8, -6, 4, 10), target=(512, 384))
REFERENCES = dict(dark=np.kron(DARK, np.ones((10, 10), np.uint8)),
                  bright=np.kron(BRIGHT, np.ones((10, 10), np.uint8)))
# Each case: parameters, then assignments made one after another, each
# followed by another comparison.
CASES = {
    "gray-bicubic-smooth-tone": ("rectify", dict(quality="bicubic", filter="smooth", tone=25),
                                 [("target", (700, 500)), ("filter", "impulse")]),
    "gray-bilinear-references-window": ("rectify", dict(quality="bilinear", **REFERENCES),
                                        [("window", (5, 7, 300, 201)), ("mirror_y", True)]),
    "gray-nearest-swap-axes": ("rectify", dict(swap_axes=True, invert=True),
                               [("quality", "bilinear"), ("perspective", (0, 4, -8, 2))]),
    "mosaic-lock-references": ("rectify_mosaic", dict(filter="mosaic", **REFERENCES),
                               [("tone", -30), ("target", (300, 260))]),
    "mosaic-plain-mirror-x": ("rectify_mosaic", dict(mirror_x=True),
                              [("swap_axes", True), ("window", (1, 2, 99, 77))]),
}
THREAD_COUNTS = {"threads=2": 2, "threads=3": 3, "threads=7": 7, "threads=0": 0, "default": None}


@pytest.mark.parametrize("count", THREAD_COUNTS.values(), ids=THREAD_COUNTS)
@pytest.mark.parametrize("method, parameters, assignments", CASES.values(), ids=CASES)
def test_every_thread_count_gives_the_bytes_of_one_thread(method, parameters, assignments,
                                                          count):
    keyword = {} if count is None else {"threads": count}
    with unwarp.Rectifier(**GEOMETRY, **parameters, threads=1) as one, \
            unwarp.Rectifier(**GEOMETRY, **parameters, **keyword) as many:
        assert one.threads == 1
        # The default: the CPUs this process may run on (taskset), not the machine's.
        assert many.threads == (len(os.sched_getaffinity(0)) if count in (0, None) else count)
        for step in [None] + assignments:
            if step is not None:
                setattr(one, *step)
                setattr(many, *step)
            frame = sample_frame(one.source_shape, seed=len(str(step)))
            expected = getattr(one, method)(frame)
            assert getattr(many, method)(frame).tobytes() == expected.tobytes(), step


def test_threads_assigned_later_keep_the_bytes():
    with unwarp.Rectifier(**GEOMETRY, quality="bicubic", threads=1) as r:
        frame = sample_frame(r.source_shape)
        expected = r.rectify(frame).tobytes()
        for count in (4, 1, 0, 2):
            r.threads = count
            assert r.rectify(frame).tobytes() == expected, count
        assert r.threads == 2


RUNNER = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                          ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32)


def test_frames_run_on_the_pool_and_a_failing_pool_raises():
    # A runner that counts its calls and hands them on to the pool, then
    # one that runs nothing and fails.
    runs = []
    real = ctypes.cast(unwarp._library.threads_library()[1], RUNNER)

    def counting(pool, opaque, init, task, start, end):
        runs.append(end - start)
        return real(pool, opaque, init, task, start, end)

    def failing(*arguments):
        return 1

    with unwarp.Rectifier(**GEOMETRY, quality="bilinear", filter="smooth", threads=3) as r:
        frame = sample_frame(r.source_shape)
        expected = r.rectify(frame)
        for runner in (counting, failing):
            keep = RUNNER(runner)  # alive while the Rectifier calls it
            r._runner = ctypes.cast(keep, ctypes.c_void_p).value
            if runner is counting:
                np.testing.assert_array_equal(r.rectify(frame), expected)
                # Conditioning and sampling, each split into bands.
                assert len(runs) == 2 and min(runs) > 1, runs
            else:
                with pytest.raises(unwarp.UnwarpError, match="UNWARP_E_RUNNER") as error:
                    r.rectify(frame)
                assert error.value.status == -5


REFUSED = [-1, 1.5, "2", True, unwarp.rectifier.MAX_THREADS + 1, np.float64(2)]


@pytest.mark.parametrize("value", REFUSED, ids=repr)
def test_refused_thread_counts_name_the_range_and_change_nothing(value):
    message = r"threads=.* refused: an integer in 0 \.\.\. 1024"
    with pytest.raises(unwarp.ParameterError, match=message):
        unwarp.Rectifier(**GEOMETRY, threads=value)
    with unwarp.Rectifier(**GEOMETRY, threads=3) as r:
        for refused in (value, None):
            with pytest.raises(unwarp.ParameterError, match=message):
                r.threads = refused
            assert r.threads == 3


def test_closed_rectifier_refuses_threads():
    r = unwarp.Rectifier(**GEOMETRY, threads=2)
    r.close()
    with pytest.raises(unwarp.UnwarpError, match="closed"):
        r.threads = 3


def test_frame_calls_release_the_gil():
    # ctypes releases the GIL for CDLL functions, not for PyDLL ones.
    lib = unwarp._library.library()
    for name in ("unwarp_image", "unwarp_image_to_rgb", "unwarp_image_parallel",
                 "unwarp_image_to_rgb_parallel", "unwarp_update_parallel"):
        assert not getattr(lib, name)._flags_ & ctypes._FUNCFLAG_PYTHONAPI, name


PROBE = ("import numpy, unwarp\n"
         "kept = unwarp.Rectifier(origin=(16, 12), target=(8, 6))\n"
         "print('default', kept.threads)\n"
         "print('one', unwarp.Rectifier(origin=(16, 12), threads=1).threads)\n"
         "try:\n"
         "    unwarp.Rectifier(origin=(16, 12), threads=2)\n"
         "except OSError as error:\n"
         "    print(error)\n")


def probe(**env):
    environment = dict(os.environ, **env)
    completed = subprocess.run([sys.executable, "-c", PROBE], env=environment,
                               capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def test_without_the_pool_library_the_default_is_one_thread_and_more_raise():
    out = probe(UNWARP_THREADS_LIBRARY="/nonexistent/libunwarp_threads.so.1")
    assert "default 1\none 1\n" in out
    for line in ("threads=2 needs libunwarp_threads: cannot find libunwarp_threads.so.1",
                 "UNWARP_THREADS_LIBRARY: /nonexistent/libunwarp_threads.so.1: no such file",
                 "threads=1 runs on the calling thread without it"):
        assert line in out


def test_pool_library_is_found_beside_the_build_folder_library(build_dir):
    assert "default 1\n" not in probe()
    found = Path(unwarp._library.threads_library_path()).resolve()
    assert found == (build_dir / "src" / "threads" / unwarp._library.THREADS_SONAME).resolve()


# ---- the mosaic's layouts -----------------------------------------------------

class AddressRecorder:
    """The real library, recording the plane addresses of colour frame calls."""

    def __init__(self, real):
        self.real, self.planes = real, []

    def __getattr__(self, name):
        function = getattr(self.real, name)
        if not name.startswith("unwarp_image_to_rgb"):
            return function

        def call(handle, source, red, green, blue, *rest):
            self.planes.append((red, green, blue))
            return function(handle, source, red, green, blue, *rest)

        return call


@pytest.mark.parametrize("count", [1, 3])
@pytest.mark.parametrize("given_out", [False, True], ids=["new-array", "out"])
def test_planes_are_written_by_the_library_into_the_returned_array(count, given_out,
                                                                   monkeypatch):
    recorder = AddressRecorder(unwarp._library.library())
    monkeypatch.setattr(unwarp.rectifier, "library", lambda: recorder)
    with unwarp.Rectifier(**GEOMETRY, filter="mosaic", window=(3, 5, 301, 207),
                          threads=count) as r:
        frame = sample_frame(r.source_shape)
        interleaved = r.rectify_mosaic(frame)
        out = np.full((3,) + r.output_shape, 7, np.uint8) if given_out else None
        planes = r.rectify_mosaic(frame, out=out, layout="planes")
    assert planes.shape == (3, 207, 301) and planes.flags.c_contiguous
    assert out is None or planes is out
    # No copy: the three addresses the library wrote to are the array's planes.
    assert recorder.planes[-1] == tuple(plane.ctypes.data for plane in planes)
    np.testing.assert_array_equal(planes, np.moveaxis(interleaved, -1, 0))
    assert interleaved.shape == (207, 301, 3) and interleaved.flags.c_contiguous


LAYOUT_ERRORS = {
    "unknown-layout": (dict(layout="rgb"),
                       r"layout='rgb' refused: 'interleaved' or 'planes'"),
    "interleaved-out-for-planes": (dict(layout="planes", out=np.empty((20, 30, 3), np.uint8)),
                                   r"out must be a C-contiguous uint8 array of shape \(3, 20, 30\)"),
    "planes-out-for-interleaved": (dict(out=np.empty((3, 20, 30), np.uint8)),
                                   r"out must be a C-contiguous uint8 array of shape \(20, 30, 3\)"),
}


@pytest.mark.parametrize("keywords, message", LAYOUT_ERRORS.values(), ids=LAYOUT_ERRORS)
def test_mosaic_layout_and_out_shape_are_checked(keywords, message):
    with unwarp.Rectifier(origin=(64, 48), target=(30, 20)) as r:
        with pytest.raises(ValueError, match=message):
            r.rectify_mosaic(sample_frame(r.source_shape), **keywords)


FORK = ("import os, numpy, unwarp\n"
        "r = unwarp.Rectifier(origin=(640, 480), target=(512, 384), quality='bilinear', threads=3)\n"
        "frame = numpy.arange(480 * 640, dtype=numpy.uint8).reshape(480, 640)\n"
        "expected = r.rectify(frame)\n"
        "child = os.fork()\n"
        "if child == 0:\n"
        "    same = (r.rectify(frame) == expected).all() and r.threads == 1\n"
        "    r.threads = 2\n"
        "    same = same and (r.rectify(frame) == expected).all() and r.threads == 2\n"
        "    r.close()\n"
        "    os._exit(0 if same else 3)\n"
        "_, status = os.waitpid(child, 0)\n"
        "print(os.waitstatus_to_exitcode(status), r.threads)\n")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
def test_forked_child_drops_the_pool_and_can_make_its_own():
    # The child has none of the parent's workers: freeing their pool there
    # crashed the child. It runs on one thread until it assigns threads.
    # A generous limit: freeing the pool in the child may also hang.
    completed = subprocess.run([sys.executable, "-c", FORK], capture_output=True, text=True,
                               timeout=60)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.split() == ["0", "3"]


AFFINITY = """
import os, sys
import unwarp
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))
geometry = dict(origin=(64, 48), target=(40, 30))
print(unwarp.Rectifier(**geometry).threads, unwarp.Rectifier(**geometry, threads=0).threads)
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity here")
@pytest.mark.parametrize("cpus", (2, 3))
def test_one_per_core_counts_the_cpus_the_process_may_run_on(cpus):
    if len(os.sched_getaffinity(0)) < cpus:
        pytest.skip(f"fewer than {cpus} CPUs to run on")
    if unwarp.Rectifier(origin=(64, 48), target=(40, 30)).threads == 1:
        pytest.skip("libunwarp_threads is not available")
    completed = subprocess.run([sys.executable, "-c", AFFINITY, str(cpus)], capture_output=True,
                               text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.split() == [str(cpus), str(cpus)]
