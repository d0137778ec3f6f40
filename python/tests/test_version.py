"""One version everywhere: the header's, the package's, the installed
distribution's, the built library's file name and `python -m unwarp`."""
import importlib.metadata
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import unwarp

CHECKOUT = Path(__file__).resolve().parents[2]


def header_version():
    text = (CHECKOUT / "include" / "unwarp.h").read_text()
    return ".".join(re.search(rf"^#define UNWARP_VERSION_{part} +(\d+)$", text, re.M).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def module_version_line():
    completed = subprocess.run([sys.executable, "-m", "unwarp", "--version"],
                               capture_output=True, text=True, check=True)
    first, library = completed.stdout.splitlines()
    assert library == f"library: {unwarp.library_path()}"
    return re.fullmatch(r"unwarp (\S+)", first).group(1)


VERSIONS = {
    "package": lambda build_dir: unwarp.__version__,
    "installed-distribution": lambda build_dir: importlib.metadata.version("unwarp"),
    # libunwarp.so.1 links to libunwarp.so.MAJOR.MINOR.PATCH
    "built-library": lambda build_dir: re.fullmatch(
        r"libunwarp\.so\.(\d+\.\d+\.\d+)",
        os.path.basename(os.path.realpath(build_dir / "libunwarp.so.1"))).group(1),
    "python-m-unwarp": lambda build_dir: module_version_line(),
}


@pytest.mark.parametrize("source", VERSIONS.values(), ids=VERSIONS)
def test_version_is_the_headers(source, build_dir):
    assert source(build_dir) == header_version()
