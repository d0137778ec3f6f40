"""Where the package finds the library, each way of installing it, and
the error that says where it looked."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import unwarp

CHECKOUT = Path(__file__).resolve().parents[2]
PROBE = ("import numpy, unwarp\n"
         "r = unwarp.Rectifier(origin=(16, 12), target=(8, 6), quality='bilinear')\n"
         "assert r.rectify(numpy.full((12, 16), 99, numpy.uint8))[3, 3] == 99\n"
         "print(unwarp.library_path())\n"
         "print(unwarp._library.threads_library_path())\n")


def run_probe(cwd, python_path, **env):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("UNWARP_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    environment.update(env, PYTHONPATH=str(python_path))
    return subprocess.run([sys.executable, "-c", PROBE], cwd=cwd, env=environment,
                          capture_output=True, text=True)


def installed_prefix(build_dir, prefix):
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)],
                   check=True, capture_output=True)
    return prefix


def loaded_from(completed):
    """The path of libunwarp the probe loaded; libunwarp_threads lies beside it."""
    assert completed.returncode == 0, completed.stderr
    library, threads = (Path(line).resolve() for line in completed.stdout.split())
    assert threads.parent == library.parent, (library, threads)
    assert threads.name.startswith(unwarp._library.THREADS_SONAME), threads
    return library


def test_cmake_install_puts_the_package_next_to_the_library_it_loads(build_dir, tmp_path):
    prefix = installed_prefix(build_dir, tmp_path / "prefix")
    packages = prefix / "lib" / "python3" / "dist-packages"
    library = loaded_from(run_probe(tmp_path, packages))
    assert library.parent.parent == prefix.resolve()
    assert library.name.startswith(unwarp._library.SONAME)


def test_checkout_copy_loads_a_build_tree_library(tmp_path):
    completed = run_probe(tmp_path, CHECKOUT / "python")
    assert completed.returncode == 0, completed.stderr
    library, threads = (Path(line).resolve() for line in completed.stdout.split())
    assert library.is_relative_to((CHECKOUT / "build").resolve())
    # The pool library lies where CMake builds it.
    assert threads == (library.parent / "src" / "threads" / unwarp._library.THREADS_SONAME).resolve()


def test_unwarp_library_wins_over_the_installed_copy(build_dir, tmp_path):
    prefix = installed_prefix(build_dir, tmp_path / "prefix")
    chosen = tmp_path / "chosen" / unwarp._library.SONAME
    chosen.parent.mkdir()
    shutil.copy(build_dir / unwarp._library.SONAME, chosen)
    shutil.copy(build_dir / "src" / "threads" / unwarp._library.THREADS_SONAME, chosen.parent)
    completed = run_probe(tmp_path, prefix / "lib" / "python3" / "dist-packages",
                          UNWARP_LIBRARY=str(chosen))
    assert loaded_from(completed) == chosen.resolve()


def test_copy_inside_the_package_wins_over_all_but_unwarp_library(build_dir, tmp_path):
    # A package as pip installs it: its own library inside, outside any checkout.
    package = tmp_path / "site" / "unwarp"
    shutil.copytree(CHECKOUT / "python" / "unwarp", package,
                    ignore=shutil.ignore_patterns("__pycache__", "_install_location.py"))
    threads = build_dir / "src" / "threads" / unwarp._library.THREADS_SONAME
    chosen = tmp_path / "chosen" / unwarp._library.SONAME
    chosen.parent.mkdir()
    for folder in (package, chosen.parent):
        shutil.copy(build_dir / unwarp._library.SONAME, folder / unwarp._library.SONAME)
        shutil.copy(threads, folder / unwarp._library.THREADS_SONAME)
    for env, expected in (({}, package / unwarp._library.SONAME),
                          ({"UNWARP_LIBRARY": str(chosen)}, chosen)):
        assert loaded_from(run_probe(tmp_path, package.parent, **env)) == expected.resolve(), env


LOOKUP_FAILURES = {
    "explicit-path-missing": (dict(UNWARP_LIBRARY="/nonexistent/libunwarp.so.1"),
                              ["cannot load libunwarp from UNWARP_LIBRARY=/nonexistent/libunwarp.so.1"]),
    "nothing-found": ({}, ["cannot find libunwarp; looked in:", "UNWARP_LIBRARY: not set",
                           "inside the package: no libunwarp.so.1 in",
                           "installed with the package: not installed by cmake --install",
                           "build tree: not run from a checkout",
                           "system loader: libunwarp.so.1"]),
}


@pytest.mark.parametrize("env, lines", LOOKUP_FAILURES.values(), ids=LOOKUP_FAILURES)
def test_failed_lookup_says_where_it_looked(env, lines, tmp_path):
    # A copy of the package outside any checkout and any install.
    shutil.copytree(CHECKOUT / "python" / "unwarp", tmp_path / "unwarp",
                    ignore=shutil.ignore_patterns("__pycache__", "_install_location.py"))
    completed = run_probe(tmp_path, tmp_path, **env)
    assert completed.returncode != 0
    for line in lines:
        assert line in completed.stderr
