"""Values as OpenCV hands them over: float corner arrays of the shapes its
detectors return, colour frames in BGR order, and the order of set-up."""
import numpy as np
import pytest

import unwarp
from conftest import sample_frame

ORIGIN = (64, 48)
CORNERS = ((3, 2), (60, 4), (1, 45), (62, 44))
FLAT = tuple(v for corner in CORNERS for v in corner)

# (name, the grid as given, the eight integers the setter must receive)
CORNER_CASES = [
    ("(4, 1, 2) float32", np.array(CORNERS, np.float32).reshape(4, 1, 2), FLAT),
    ("(4, 2) float32", np.array(CORNERS, np.float32), FLAT),
    ("(8,) float64", np.array(FLAT, np.float64), FLAT),
    ("(4, 1, 2) int32", np.array(CORNERS, np.int32).reshape(4, 1, 2), FLAT),
    ("pairs of floats", [(3.2, 2.0), (59.6, 4.4), (1.0, 45.0), (62.0, 44.0)], FLAT),
    # Halves go up, not to even: 2.5 -> 3, 3.5 -> 4; just below stays down.
    ("halves up", np.array([[2.5, 1.5], [59.5, 3.5], [0.5, 44.49], [61.5, 43.5]], np.float32),
     (3, 2, 60, 4, 1, 44, 62, 44)),
    # -0.5 rounds up to 0, which the setter accepts.
    ("minus a half", np.array([[-0.5, 2], [60, 4], [1, 45], [62, 44]], np.float32),
     (0, 2, 60, 4, 1, 45, 62, 44)),
]


@pytest.mark.parametrize("name, given, expected", CORNER_CASES, ids=[c[0] for c in CORNER_CASES])
def test_corner_arrays_round_as_stated(name, given, expected):
    with unwarp.Rectifier(origin=ORIGIN, grid=given, target=(32, 24)) as r:
        assert r.grid == tuple(zip(expected[0::2], expected[1::2]))
        with unwarp.Rectifier(origin=ORIGIN, grid=expected, target=(32, 24)) as reference:
            frame = sample_frame((48, 64))
            assert np.array_equal(r.rectify(frame), reference.rectify(frame))


# (name, the grid as given, part of the error)
BAD_CORNER_CASES = [
    ("three corners", np.zeros((3, 2), np.float32), "four (x, y) corners"),
    ("three numbers each", np.zeros((4, 3), np.float32), "shape (4, 1, 2), (4, 2) or (8,)"),
    ("not a number", np.array([[np.nan, 0], [1, 1], [0, 1], [1, 1]], np.float32), "all finite"),
    ("infinite", np.array([np.inf] + [1.0] * 7), "all finite"),
    ("outside the origin after rounding", np.array([[0, 0], [64.5, 0], [0, 47], [63, 47]]),
     "at most the origin width 64"),
]


@pytest.mark.parametrize("name, given, message", BAD_CORNER_CASES,
                         ids=[c[0] for c in BAD_CORNER_CASES])
def test_bad_corner_arrays_are_refused(name, given, message):
    with pytest.raises(unwarp.ParameterError, match="^grid=") as raised:
        unwarp.Rectifier(origin=ORIGIN, grid=given)
    assert message in str(raised.value)


def test_a_grid_without_an_origin_says_the_origin_is_missing():
    with pytest.raises(unwarp.ParameterError) as raised:
        unwarp.Rectifier(grid=CORNERS)
    assert "no origin is set" in str(raised.value)
    assert "origin width 0" not in str(raised.value)


def colour_frame(shape, seed=1):
    return np.random.default_rng(seed).integers(0, 256, shape + (3,), dtype=np.uint8)


def gray_of(rgb):
    """The tool's rule, written out: 0.299 R + 0.587 G + 0.114 B in 15-bit
    fixed point, rounded to nearest."""
    r, g, b = (rgb[..., c].astype(np.int64) for c in range(3))
    return ((9798 * r + 19235 * g + 3735 * b + 16384) >> 15).astype(np.uint8)


@pytest.fixture
def rectifier():
    with unwarp.Rectifier(origin=ORIGIN, grid=CORNERS, target=(40, 30),
                          quality="bilinear") as r:
        yield r


# (gray=, how the channels of a BGR frame map to R, G, B)
@pytest.mark.parametrize("gray, order", [("bgr", (2, 1, 0)), ("rgb", (0, 1, 2))])
def test_colour_frames_convert_by_the_named_order(rectifier, gray, order):
    frame = colour_frame((48, 64))
    expected = rectifier.rectify(gray_of(frame[..., list(order)]))
    assert np.array_equal(rectifier.rectify(frame, gray=gray), expected)
    # White stays white, black black (the weights sum to 1).
    for level in (0, 255):
        flat = np.full((48, 64, 3), level, np.uint8)
        assert np.array_equal(rectifier.rectify(flat, gray=gray),
                              rectifier.rectify(np.full((48, 64), level, np.uint8)))


def test_bgr_conversion_is_opencvs(rectifier):
    cv2 = pytest.importorskip("cv2")
    frame = colour_frame((48, 64), seed=3)
    assert np.array_equal(rectifier.rectify(frame, gray="bgr"),
                          rectifier.rectify(cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)))


# (name, frame, keywords, exception, part of its message)
COLOUR_ERRORS = [
    ("no conversion", colour_frame((48, 64)), {}, ValueError,
     "pass gray='bgr' (OpenCV's channel order) or gray='rgb'"),
    ("no conversion names cvtColor", colour_frame((48, 64)), {}, ValueError,
     "cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)"),
    ("unknown order", colour_frame((48, 64)), {"gray": "hsv"}, unwarp.ParameterError,
     "'bgr' or 'rgb'"),
    ("in place", colour_frame((48, 64)), {"gray": "bgr", "inplace": True}, ValueError,
     "is a new array"),
    ("wrong size", colour_frame((47, 64)), {"gray": "bgr"}, ValueError, "shape (48, 64)"),
    ("float colour", colour_frame((48, 64)).astype(np.float32), {"gray": "bgr"}, ValueError,
     "uint8 colour frame"),
]


@pytest.mark.parametrize("name, frame, keywords, error, message", COLOUR_ERRORS,
                         ids=[c[0] for c in COLOUR_ERRORS])
def test_colour_frames_need_an_explicit_conversion(rectifier, name, frame, keywords, error,
                                                   message):
    with pytest.raises(error) as raised:
        rectifier.rectify(frame, **keywords)
    assert message in str(raised.value)


def test_a_gray_frame_passes_whatever_gray_says(rectifier):
    frame = sample_frame((48, 64))
    assert np.array_equal(rectifier.rectify(frame, gray="bgr"), rectifier.rectify(frame))
