#!/usr/bin/env bash
# Installs the Python package into a fresh virtual environment (Debian's
# python3 with its numpy) and runs its tests against the library and the
# tool of one build folder.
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

# Run outside the checkout, so the tests import the installed package.
cd "$build_dir"
status=0
UNWARP_BUILD_DIR=$build_dir UNWARP_LIBRARY=$build_dir/libunwarp.so.1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$checkout/python/tests" || status=$?
if [ "$status" -eq 5 ]; then
  echo "python-tests: pytest collected no tests" >&2
fi
exit "$status"
