#!/usr/bin/env bash
# The WebAssembly build and its tests: the cross-machine digests under node
# (ctest), the JavaScript module's tests and the calibration page's tests in
# headless Chromium, which compare the page's bytes with the native tool's.
#
# usage: scripts/web-tests.sh [NATIVE_BUILD_DIR]
#   NATIVE_BUILD_DIR: a native build with the tool (default build/web-native,
#   configured if missing; scripts/test.sh passes build/gcc)
# UNWARP_SCREENSHOT=FILE puts the page's screenshot there (default
# build/wasm/page.png); docs/calibration_page.png is one.
set -euo pipefail
cd "$(dirname "$0")/.."

native_dir=${1:-build/web-native}
bash scripts/build-web.sh --native-build-dir "$native_dir"
ctest --test-dir build/wasm --output-on-failure --no-tests=error

# playwright-core as pinned in web/package-lock.json, from the npm registry
# (the one registry these tests need); it downloads no browser, the tests
# run Debian's /usr/bin/chromium.
if ! (cd web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error); then
  registry=$(npm config get registry 2>/dev/null || echo "the npm registry")
  if ! (cd web && npm ping --loglevel=silent >/dev/null 2>&1); then
    echo "web-tests: FAIL: the npm registry ($registry) cannot be reached: npm ci needs it for" \
         "playwright-core (web/package-lock.json); the page's tests did not run" >&2
  else
    echo "web-tests: FAIL: npm ci failed in web/ (the registry $registry answers)" >&2
  fi
  exit 1
fi
UNWARP_SITE_DIR=$PWD/build/wasm/site UNWARP_TOOL=$(cd "$native_dir" && pwd)/bin/unwarp \
  node --test web/tests/*.test.js
