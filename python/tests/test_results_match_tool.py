"""The package's results equal the C tool's bytes for the same parameters."""
import numpy as np
import pytest

import unwarp
from conftest import sample_frame

TILTED = dict(origin=(64, 48), grid=((6, 4), (58, 2), (3, 44), (60, 46)),
              perspective=(4, -6, -3, 8), target=(40, 30))
_rng = np.random.default_rng(7)
DARK = _rng.integers(0, 40, (48, 64)).astype(np.uint8)
BRIGHT = _rng.integers(200, 256, (48, 64)).astype(np.uint8)

GRAYSCALE = {
    "nearest-tilted": TILTED,
    "tool-defaults-bilinear": dict(origin=(64, 48), quality="bilinear"),
    "bilinear-window-tone": dict(TILTED, quality="bilinear", window=(3, 2, 30, 20), tone=20),
    "bicubic-mirror-x-invert-smooth": dict(TILTED, quality="bicubic", mirror_x=True,
                                           invert=True, filter="smooth"),
    "bicubic-swap-axes-mirror-y": dict(TILTED, quality="bicubic", swap_axes=True,
                                       mirror_y=True),
    "bilinear-full-frame-impulse": dict(TILTED, cut_in=(5, 3, 80, 60), quality="bilinear",
                                        filter="impulse", mirror_y=True),
    "nearest-references": dict(TILTED, dark=DARK, bright=BRIGHT),
    "bilinear-dark-only": dict(TILTED, quality="bilinear", dark=DARK),
}

MOSAIC = {
    "mosaic-lock-window-mirror-y": dict(TILTED, filter="mosaic", mirror_y=True,
                                        window=(2, 1, 24, 18)),
    "mosaic-swap-axes-tone-invert": dict(TILTED, swap_axes=True, tone=-20, invert=True),
    "mosaic-bright-only": dict(TILTED, bright=BRIGHT),
}


@pytest.mark.parametrize("parameters", GRAYSCALE.values(), ids=GRAYSCALE.keys())
def test_rectify_equals_tool(parameters, run_tool):
    with unwarp.Rectifier(**parameters) as r:
        frame = sample_frame(r.source_shape)
        result = r.rectify(frame)
    expected = run_tool(parameters, frame)
    assert result.shape == expected.shape
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("parameters", MOSAIC.values(), ids=MOSAIC.keys())
def test_rectify_mosaic_equals_tool(parameters, run_tool):
    with unwarp.Rectifier(**parameters) as r:
        frame = sample_frame(r.source_shape, seed=3)
        result = r.rectify_mosaic(frame)
        assert result.shape == r.output_shape + (3,)
    expected = run_tool(parameters, frame, rgb=True)
    np.testing.assert_array_equal(result, expected)
