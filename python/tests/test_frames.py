"""Frame calls: who owns which array, reused outputs, threads, source positions."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import unwarp
from conftest import sample_frame
from test_results_match_tool import BRIGHT, DARK, TILTED

CALLS = {
    "rectify": lambda r: r.output_shape,
    "rectify_mosaic": lambda r: r.output_shape + (3,),
}


@pytest.mark.parametrize("method", CALLS)
def test_caller_frame_is_conditioned_only_with_inplace(method):
    with unwarp.Rectifier(**TILTED, tone=30) as r:
        frame = sample_frame(r.source_shape)
        original = frame.copy()
        copied = getattr(r, method)(frame)
        np.testing.assert_array_equal(frame, original)
        in_place = getattr(r, method)(frame, inplace=True)
        assert not np.array_equal(frame, original)
        np.testing.assert_array_equal(in_place, copied)


@pytest.mark.parametrize("method, shape", CALLS.items(), ids=CALLS)
def test_out_array_is_filled_and_returned(method, shape):
    with unwarp.Rectifier(**TILTED, window=(4, 3, 17, 11)) as r:
        frame = sample_frame(r.source_shape)
        out = np.zeros(shape(r), np.uint8)
        assert getattr(r, method)(frame, out=out) is out
        np.testing.assert_array_equal(out, getattr(r, method)(frame))


LAYOUTS = {
    "padded-rows": lambda f: np.pad(f, ((0, 0), (0, 64)), constant_values=7)[:, :f.shape[1]],
    "fortran-order": lambda f: np.asfortranarray(f),
    "strided-view": lambda f: np.repeat(f, 2, axis=1)[:, ::2],
    "read-only": lambda f: np.lib.stride_tricks.as_strided(f, writeable=False),
}


# Row paddings of 0, 1 and 64 bytes: the library reads such frames where
# they lie (a view into a wider array, padding included, is left as it was).
PADDINGS = (0, 1, 64)
CONDITIONING = {
    "plain": dict(),
    "tone-smoothing-inverted": dict(tone=-25, filter="smooth", invert=True),
    "references-impulse": dict(filter="impulse"),
}


@pytest.mark.parametrize("threads", (1, 3))
@pytest.mark.parametrize("conditioning", CONDITIONING.values(), ids=CONDITIONING)
@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("method", CALLS)
def test_default_paths_give_the_inplace_bytes_and_leave_the_frame(
        method, padding, conditioning, threads):
    if threads > 1 and not unwarp.Rectifier(**TILTED).threads > 1:
        pytest.skip("libunwarp_threads is not available")
    with unwarp.Rectifier(**TILTED, **conditioning, threads=threads) as r:
        if conditioning.get("filter") == "impulse":
            r.dark, r.bright = DARK, BRIGHT
        frame = sample_frame(r.source_shape, seed=padding)
        wide = np.pad(frame, ((0, 0), (0, padding)), constant_values=201)
        view = wide[:, :frame.shape[1]]
        before = wide.copy()
        result = getattr(r, method)(view)
        np.testing.assert_array_equal(wide, before)
        expected = getattr(r, method)(frame.copy(), inplace=True)
        np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS)
def test_copied_frames_may_have_any_layout(layout):
    with unwarp.Rectifier(**TILTED, quality="bicubic") as r:
        frame = sample_frame(r.source_shape)
        np.testing.assert_array_equal(r.rectify(layout(frame)), r.rectify(frame))


THREADED = {
    "rectify-bicubic-smooth": ("rectify", dict(quality="bicubic", filter="smooth")),
    "rectify-inplace-bilinear": ("rectify", dict(quality="bilinear", inplace=True)),
    "rectify_mosaic-impulse": ("rectify_mosaic", dict(filter="mosaic")),
}


@pytest.mark.parametrize("method, setup", THREADED.values(), ids=THREADED)
def test_threads_on_one_rectifier_give_the_bytes_of_one_thread(method, setup):
    setup = dict(setup)
    inplace = setup.pop("inplace", False)
    geometry = dict(origin=(640, 480), grid=((30, 20), (610, 8), (12, 470), (630, 452)),
                    perspective=(8, -6, 4, 10), target=(512, 384))
    with unwarp.Rectifier(**geometry, **setup) as r:
        frames = [sample_frame(r.source_shape, seed=s) for s in range(24)]
        call = getattr(r, method)
        expected = [call(f.copy(), inplace=inplace) for f in frames]
        with ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(lambda f: call(f.copy(), inplace=inplace), frames * 3))
    for i, result in enumerate(results):
        np.testing.assert_array_equal(result, expected[i % len(frames)])


IDENTITY_8x6 = dict(origin=(8, 6), grid=((0, 0), (7, 0), (0, 5), (7, 5)), target=(8, 6))


def test_source_positions_of_an_identity_calibration():
    # Single-precision profiles land about half the cells one pixel short.
    with unwarp.Rectifier(**IDENTITY_8x6) as r:
        xs, ys = r.source_positions()
        assert xs.shape == ys.shape == (6, 8)
        np.testing.assert_array_equal(xs, np.tile([0, 1, 2, 3, 3, 5, 5, 7], (6, 1)))
        np.testing.assert_array_equal(ys, np.tile([[0], [1], [1], [2], [3], [5]], (1, 8)))
        assert r.source_position(4, 2) == (3, 1)


VARIANTS = {
    "window": (dict(window=(2, 1, 4, 3)), {}, lambda a: a[1:4, 2:6]),
    "mirror-x": (dict(mirror_x=True), {}, lambda a: a[:, ::-1]),
    "mirror-y": (dict(mirror_y=True), {}, lambda a: a[::-1, :]),
    "mirror-both-window": (dict(mirror_x=True, mirror_y=True, window=(1, 1, 5, 4)), {},
                           lambda a: a[::-1, ::-1][1:5, 1:6]),
    "step-3": ({}, dict(step=3), lambda a: a[::3, ::3]),
}


@pytest.mark.parametrize("parameters, query, view", VARIANTS.values(), ids=VARIANTS)
def test_source_positions_follow_window_flips_and_step(parameters, query, view):
    with unwarp.Rectifier(**IDENTITY_8x6) as plain, \
            unwarp.Rectifier(**IDENTITY_8x6, **parameters) as r:
        xs, ys = plain.source_positions()
        got_xs, got_ys = r.source_positions(**query)
        np.testing.assert_array_equal(got_xs, view(xs))
        np.testing.assert_array_equal(got_ys, view(ys))
        assert r.source_position(0, 0) == (got_xs[0, 0], got_ys[0, 0])


@pytest.mark.parametrize("parameters", [{}, dict(mirror_y=True, window=(5, 2, 30, 21))],
                         ids=["whole", "mirrored-window"])
def test_nearest_results_read_the_source_positions(parameters):
    with unwarp.Rectifier(**TILTED, **parameters) as r:
        frame = sample_frame(r.source_shape)
        result = r.rectify(frame)
        xs, ys = r.source_positions()
    conditioned = frame.copy()
    conditioned[:5, :5] = 10  # the background patch every grayscale frame gets
    np.testing.assert_array_equal(result, conditioned[ys, xs])
