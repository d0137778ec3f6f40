#!/usr/bin/env bash
# Builds the library for WebAssembly with Emscripten, twice (the scalar
# build in BUILD_DIR and the SIMD build in BUILD_DIR-simd), and the page's
# board finder with OpenCV built for WebAssembly from Debian's source
# (scripts/build-opencv-wasm.sh, into build/opencv-wasm), and assembles the
# calibration page, with the demo's scene and calibration preloaded, into
# BUILD_DIR/site (serve it with: python3 -m http.server --bind 127.0.0.1 -d BUILD_DIR/site).
# The page loads the SIMD build where the browser validates WebAssembly
# SIMD, the scalar one elsewhere.
#
# usage: scripts/build-web.sh [--build-dir DIR] [--native-build-dir DIR]
#   --build-dir         the scalar WebAssembly build (default build/wasm)
#   --native-build-dir  a native build for the demo's scene generator and the
#                       tool (default build/web-native; configured if missing)
# JOBS: parallel build jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/wasm
native_dir=build/web-native
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --native-build-dir) native_dir=$2; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--native-build-dir DIR]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh web demo
# Emscripten's linker runs an optimiser on node that needs Debian's acorn,
# and its scripts start the first python3 on PATH unless told otherwise.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export EMSDK_PYTHON=/usr/bin/python3

simd_dir=$build_dir-simd
jobs=${JOBS:-$(nproc)}
opencv=$(bash scripts/build-opencv-wasm.sh build/opencv-wasm)
for dir in "$build_dir" "$simd_dir"; do
  # The scalar build also builds the board finder.
  levels=(-DUNWARP_KERNELS=scalar -DUNWARP_WASM_SIMD=OFF -DUNWARP_OPENCV_WASM_DIR="$opencv")
  [ "$dir" = "$simd_dir" ] && levels=(-DUNWARP_KERNELS=auto -DUNWARP_WASM_SIMD=ON)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake \
    -DUNWARP_WERROR=ON "${levels[@]}" -DUNWARP_BUILD_TOOLS=OFF \
    -DUNWARP_BUILD_BENCH=OFF -DUNWARP_INSTALL_PYTHON=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
done

if [ ! -f "$native_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$native_dir" -G Ninja -DUNWARP_BUILD_TESTS=OFF -DUNWARP_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$native_dir" -j "$jobs" --target unwarp_demo_scene unwarp_tool unwarp

site=$build_dir/site
rm -rf "$site"
mkdir -p "$site/lib/simd" "$site/demo"
cp web/index.html web/app.js web/unwarp.js web/parameter_sheet.js web/style.css web/fit.js \
  web/residuals.js web/board.js web/board_worker.js "$site/"
cp "$build_dir/web/unwarp_wasm.js" "$build_dir/web/unwarp_wasm.wasm" "$site/lib/"
cp "$simd_dir/web/unwarp_wasm.js" "$simd_dir/web/unwarp_wasm.wasm" "$site/lib/simd/"
cp "$build_dir/web/board_finder.js" "$build_dir/web/board_finder.wasm" "$site/lib/"
# The board finder is built from OpenCV and zlib: their licences go with it.
cp -r "$opencv/licences" "$site/lib/"
# The tests' npm packages as pinned in web/package-lock.json, from the npm
# registry: playwright-core, which downloads no browser (the tests run
# Debian's /usr/bin/chromium), and ESLint. The page itself needs none.
if ! (cd web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error); then
  registry=$(npm config get registry 2>/dev/null || echo "the npm registry")
  if ! (cd web && npm ping --loglevel=silent >/dev/null 2>&1); then
    echo "build-web: FAIL: the npm registry ($registry) cannot be reached: npm ci needs it for" \
         "playwright-core (web/package-lock.json)" >&2
  else
    echo "build-web: FAIL: npm ci failed in web/ (the registry $registry answers)" >&2
  fi
  exit 1
fi

# The demo's scene, and its calibration as a calibration file (the scene
# generator prints it as tool options, all of them integer lists).
read -r -a options <<<"$("$native_dir/bin/unwarp_demo_scene" "$site/demo")"
{
  printf '{'
  separator=
  for ((i = 0; i < ${#options[@]}; i += 2)); do
    printf '%s\n  "%s": [%s]' "$separator" "${options[i]#--}" "${options[i + 1]//,/, }"
    separator=,
  done
  printf '\n}\n'
} >"$site/demo/calibration.json"

echo "calibration page assembled in $site/; serve it with"
echo "  python3 -m http.server --bind 127.0.0.1 -d $site 8000    # then open http://localhost:8000/"
