"""Builds the package with its own copy of libunwarp.

The C library is built with the checkout's CMake (the library alone: no
tests, tools or benchmarks) and copied into the package as libunwarp.so.1,
which the package loads before looking elsewhere, together with its thread
pool libunwarp_threads.so.1, which the package loads from beside it. The version is the one
include/unwarp.h states. The wheel holds a native library but no Python
extension, so it is tagged for any Python 3 on this platform:
py3-none-<platform>.
"""
import os
import re
import shutil
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
CHECKOUT = HERE.parent
SONAME = "libunwarp.so.1"
# Each library the package bundles: CMake target, file in the build folder.
LIBRARIES = (("unwarp", SONAME),
             ("unwarp_threads", "src/threads/libunwarp_threads.so.1"))


def header_version():
    header = CHECKOUT / "include" / "unwarp.h"
    if not header.is_file():
        raise SystemExit(f"{header} not found: the package is built from a libunwarp checkout")
    text = header.read_text()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(rf"^#define UNWARP_VERSION_{part} +(\d+)$", text, re.M)
        if not found:
            raise SystemExit(f"{header} does not define UNWARP_VERSION_{part}")
        parts.append(found.group(1))
    return ".".join(parts)


class build_py_with_library(build_py):
    """Also builds libunwarp and libunwarp_threads with CMake and copies them
    into the package."""

    def run(self):
        super().run()
        if shutil.which("cmake") is None:
            raise SystemExit("building the package builds libunwarp with CMake: install cmake, "
                             "ninja-build and g++ (scripts/install-deps.sh python)")
        build_dir = HERE / "build" / "cmake"
        if not (build_dir / "CMakeCache.txt").is_file():
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            self.spawn(["cmake", "-S", str(CHECKOUT), "-B", str(build_dir), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DUNWARP_BUILD_TESTS=OFF",
                        "-DUNWARP_BUILD_BENCH=OFF", "-DUNWARP_BUILD_TOOLS=OFF",
                        "-DUNWARP_INSTALL_PYTHON=OFF"])
        self.spawn(["cmake", "--build", str(build_dir), "--target",
                    *(target for target, _ in LIBRARIES), "--parallel", str(os.cpu_count() or 1)])
        for _, built in LIBRARIES:
            target = Path(self.build_lib) / "unwarp" / Path(built).name
            # The file itself, not the symbolic link to lib....so.X.Y.Z.
            shutil.copyfile((build_dir / built).resolve(), target)
            target.chmod(0o755)


class with_native_library(Distribution):
    """Installs into the platform's library folder, and the wheel is not pure."""

    def has_ext_modules(self):
        return True


class platform_wheel(bdist_wheel):
    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(version=header_version(), distclass=with_native_library,
      cmdclass={"build_py": build_py_with_library, "bdist_wheel": platform_wheel})
