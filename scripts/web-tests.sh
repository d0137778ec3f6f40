#!/usr/bin/env bash
# The WebAssembly build and its tests: the cross-machine digests under node
# (ctest), the JavaScript module's tests, the calibration fit's tests against
# the Python package's unwarp-calibrate, and the calibration page's tests in
# headless Chromium, which compare the page's bytes with the native tool's.
#
# usage: scripts/web-tests.sh [NATIVE_BUILD_DIR]
#   NATIVE_BUILD_DIR: a native build with the tool (default build/web-native,
#   configured if missing; scripts/test.sh passes build/gcc)
# UNWARP_SCREENSHOT=FILE puts the demo's screenshot there (default
# build/wasm/page.png); UNWARP_SCREENSHOT_DIR=DIR the fitted page's at three
# sizes (default build/wasm); docs/calibration_page.png is fit-1280x800.png.
set -euo pipefail
cd "$(dirname "$0")/.."

native_dir=${1:-build/web-native}
bash scripts/build-web.sh --native-build-dir "$native_dir"
ctest --test-dir build/wasm --output-on-failure --no-tests=error

# The fit's tests run unwarp-calibrate from the Python package; the npm
# packages come with scripts/build-web.sh.
bash scripts/install-deps.sh calibrate
UNWARP_SITE_DIR=$PWD/build/wasm/site UNWARP_TOOL=$(cd "$native_dir" && pwd)/bin/unwarp \
  node --test web/tests/*.test.js
