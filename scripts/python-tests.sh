#!/usr/bin/env bash
# Installs the Python package into a fresh virtual environment (Debian's
# python3 with its numpy) and runs its tests against the library and the
# tool of one build folder, after flake8 and mypy on the package, its tests
# and examples (any finding fails).
#
# usage: scripts/python-tests.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
build_dir=$(cd "$1" && pwd)

venv=$build_dir/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation ./python

status=0
# Lint and types (configured in python/.flake8 and python/mypy.ini).
(cd "$checkout/python" &&
   "$venv/bin/python" -m flake8 . ../bench/python_thread_scaling.py ../bench/python_mosaic_layout.py \
     ../bench/python_dask_throughput.py ../bench/python_default_paths.py ../web/tests/tool_boards.py &&
   "$venv/bin/python" -m mypy --cache-dir "$build_dir/mypy-cache" \
     unwarp examples ../bench/python_thread_scaling.py ../bench/python_mosaic_layout.py \
     ../bench/python_dask_throughput.py ../bench/python_default_paths.py ../web/tests/tool_boards.py) || status=$?

# Run outside the checkout, so the tests import the installed package.
cd "$build_dir"
UNWARP_BUILD_DIR=$build_dir UNWARP_LIBRARY=$build_dir/libunwarp.so.1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$checkout/python/tests" || pytest_status=$?
if [ "${pytest_status:-0}" -eq 5 ]; then
  echo "python-tests: pytest collected no tests" >&2
fi
[ "${pytest_status:-0}" -eq 0 ] || status=$pytest_status
exit "$status"
