"""Shared fixtures: the build folder under test, sample frames, the C tool."""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import unwarp


@pytest.fixture(scope="session")
def build_dir():
    """The CMake build folder whose library and tool are under test
    (UNWARP_BUILD_DIR)."""
    folder = os.environ.get("UNWARP_BUILD_DIR")
    if not folder:
        pytest.fail("set UNWARP_BUILD_DIR to the CMake build folder under test")
    return Path(folder).resolve()


@pytest.fixture(scope="session", autouse=True)
def library_under_test(build_dir):
    """Every test runs against the build folder's library."""
    expected = build_dir / unwarp._library.SONAME
    assert Path(unwarp.library_path()).resolve() == expected.resolve(), (
        f"the package loaded {unwarp.library_path()}, not {expected}: set UNWARP_LIBRARY")


def sample_frame(shape, seed=0):
    """A frame with smooth structure and noise, so that every sampler and
    every misplaced index shows in the result."""
    rows, columns = shape
    y, x = np.mgrid[0:rows, 0:columns]
    smooth = 128 + 90 * np.sin(x / 5.0) * np.cos(y / 7.0)
    noise = np.random.default_rng(seed).integers(-30, 31, shape)
    return np.clip(smooth + noise, 0, 255).astype(np.uint8)


def write_pgm(path, image):
    rows, columns = image.shape
    path.write_bytes(b"P5\n%d %d\n255\n" % (columns, rows) + image.tobytes())


def read_png(path):
    from PIL import Image

    with Image.open(path) as image:
        assert image.mode in ("L", "RGB"), f"{path} is {image.mode}"
        return np.asarray(image)


def tool_arguments(parameters, folder):
    """The unwarp tool's command-line options for Rectifier keyword parameters."""
    arguments = []
    for name, value in parameters.items():
        option = "--" + name.replace("_", "-")
        if isinstance(value, bool):
            arguments += [option] if value else []
        elif isinstance(value, np.ndarray):
            path = folder / f"{name}.pgm"
            write_pgm(path, value)
            arguments += [option, str(path)]
        elif isinstance(value, (str, int)):
            arguments += [option, str(value)]
        else:
            arguments += [option, ",".join(str(v) for v in np.ravel(value))]
    return arguments


@pytest.fixture
def run_tool(build_dir, tmp_path):
    """Rectifies a frame with the C tool: run_tool(parameters, frame, rgb=False)."""

    def run(parameters, frame, rgb=False):
        source, result = tmp_path / "frame.pgm", tmp_path / "result.png"
        write_pgm(source, frame)
        command = [str(build_dir / "bin" / "unwarp")] + tool_arguments(parameters, tmp_path)
        command += (["--rgb"] if rgb else []) + [str(source), str(result)]
        completed = subprocess.run(command, capture_output=True, text=True)
        assert completed.returncode == 0, completed.stderr
        return read_png(result)

    return run
