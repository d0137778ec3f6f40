#!/usr/bin/env bash
# The Python package as a user gets it: builds the wheel (which builds the
# C library with CMake), installs it into a clean virtual environment and,
# outside the checkout and with no UNWARP_LIBRARY, rectifies a frame and
# calibrates from a sample photo.
#
# usage: scripts/python-wheel.sh [WORK_DIR]   (default build/python-wheel)
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
work=${1:-build/python-wheel}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() { echo "python-wheel: FAIL: $*" >&2; exit 1; }

# The package's copy of the library is built from scratch.
rm -rf python/build
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" wheel --quiet --no-deps --no-index --no-build-isolation -w "$work/dist" ./python
platform=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
wheels=("$work"/dist/unwarp-*-py3-none-"$platform".whl)
[ -f "${wheels[0]}" ] || fail "no wheel tagged py3-none-$platform in $work/dist: $(ls "$work/dist")"
/usr/bin/python3 -m zipfile -l "${wheels[0]}" | grep -q '^unwarp/libunwarp\.so\.1 ' ||
  fail "the wheel holds no unwarp/libunwarp.so.1"
/usr/bin/python3 -m zipfile -l "${wheels[0]}" | grep -q '^unwarp/libunwarp_threads\.so\.1 ' ||
  fail "the wheel holds no unwarp/libunwarp_threads.so.1"

"$work/venv/bin/pip" install --quiet --no-deps --no-index "${wheels[0]}"
cd "$work"
clean=(env -u UNWARP_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH)
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
"${clean[@]}" "$work/venv/bin/python" -m unwarp --version >version.txt
version=$(for part in MAJOR MINOR PATCH; do
            sed -n "s/^#define UNWARP_VERSION_$part \([0-9]*\)$/\1/p" "$checkout/include/unwarp.h"
          done | paste -sd.)
[ "$(basename "${wheels[0]}")" = "unwarp-$version-py3-none-$platform.whl" ] ||
  fail "the wheel $(basename "${wheels[0]}") is not of version $version"
grep -qx "unwarp $version" version.txt && grep -qx "library: $site/unwarp/libunwarp.so.1" version.txt ||
  fail "python -m unwarp --version: $(cat version.txt)"
"${clean[@]}" "$work/venv/bin/python" - <<'PY'
import os, numpy, unwarp
r = unwarp.Rectifier(origin=(64, 48), grid=((4, 3), (60, 2), (3, 45), (61, 46)),
                     perspective=(2, -2, 1, 3), target=(32, 24), quality="bilinear")
frame = numpy.tile(numpy.arange(64, dtype=numpy.uint8) * 4, (48, 1))
out = r.rectify(frame)
assert out.shape == (24, 32) and out.dtype == numpy.uint8
# Frames run on a pool from the package's own libunwarp_threads, with the
# bytes of one thread.
threads = unwarp._library.threads_library_path()
assert os.path.dirname(threads) == os.path.dirname(unwarp.library_path()), threads
assert r.threads == (os.cpu_count() or 1), r.threads
r.threads = 1
assert (r.rectify(frame) == out).all()
# Columns run left to right across a horizontal ramp.
assert (numpy.diff(out[12].astype(int)) >= 0).all() and out[12, -1] > out[12, 0] + 150, out[12]
PY
"${clean[@]}" "$work/venv/bin/unwarp-calibrate" "$checkout/python/tests/data/left01.jpg" \
  --pattern 9x6 --json left01.json >calibrate.txt
"${clean[@]}" "$work/venv/bin/python" -c '
import json, unwarp
calibration = unwarp.read_calibration("left01.json")
assert tuple(calibration["origin"]) == (640, 480), calibration
unwarp.Rectifier(**calibration)
'
# The plain commands, with pip's build isolation and no index: the build
# backend asks for nothing and finds Debian's setuptools, in a venv that
# sees Debian's packages and in one that does not (there without numpy,
# which the index would have to give).
cd "$checkout"
"$work/venv/bin/pip" wheel --quiet --no-deps --no-index -w "$work/isolated" ./python ||
  fail "pip wheel ./python with build isolation and no index"
/usr/bin/python3 -m zipfile -l "$work/isolated"/unwarp-*.whl | awk '{print $1}' | sort >"$work/isolated.txt"
/usr/bin/python3 -m zipfile -l "${wheels[0]}" | awk '{print $1}' | sort >"$work/plain.txt"
cmp -s "$work/isolated.txt" "$work/plain.txt" || fail "the isolated build's wheel holds other files"
/usr/bin/python3 -m venv "$work/bare-venv"
"$work/bare-venv/bin/pip" install --quiet --no-deps --no-index ./python ||
  fail "pip install ./python in a venv without Debian's packages"
"$work/bare-venv/bin/python" -c 'import importlib.util, sys; sys.exit(importlib.util.find_spec("unwarp") is None)' ||
  fail "the bare venv's install holds no unwarp"
echo "python-wheel: $(basename "${wheels[0]}") installed in a clean venv rectifies and calibrates; pip builds it with isolation offline"
