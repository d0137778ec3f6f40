#!/usr/bin/env bash
# Checks the layering, formatting and clang-tidy findings first, then
# builds and runs the whole test suite with warnings as errors: gcc, gcc with
# AddressSanitizer and UndefinedBehaviorSanitizer, gcc with the scalar kernel
# level alone, ThreadSanitizer over the parallel extension's thread pool,
# and clang with and without the sanitizers (each build runs the unit tests
# once per kernel level it holds), and cross builds for aarch64
# with gcc and clang whose tests run under qemu; the Python package's tests
# against the gcc build; the WebAssembly build with its node and browser
# tests; then each fuzz target for a minute, the unit tests under valgrind
# memcheck, the demo and the README's commands in a fresh clone. Ends with
# one line saying what ran, what was skipped and why.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh all

# Fast checks before any build: the include graph of src/ points only down
# the layers, the sources match .clang-format, and clang-tidy finds nothing
# (on the host's and the aarch64 compile commands).
bash scripts/install-deps.sh g++-aarch64-linux-gnu
echo "=== layers, format, tidy ==="
bash scripts/check_layers.sh
bash scripts/format.sh --check
bash scripts/tidy.sh

jobs=$(nproc)
# The summary: each stage appends what it ran (and what it skipped, why).
summary=()
current=
note=
summarise() {
  local status=$?
  local IFS=';'
  if [ "$status" -eq 0 ]; then
    echo "test.sh: all passed:${summary[*]} (skipped tests: kernel levels this CPU lacks, the scalar level compared with itself)"
  else
    echo "test.sh: FAILED in ${current:-set-up}; passed before it:${summary[*]}"
  fi
}
trap summarise EXIT
# stage NAME COMMAND...: runs one stage and adds it, with its time, to the summary.
stage() {
  local name=$1 start=$SECONDS
  shift
  current=$name
  echo "=== $name ==="
  "$@"
  summary+=(" $name ${note:-}($((SECONDS - start)) s)")
  note=
}
# ctest, noting how many tests ran and were skipped (a kernel level this CPU
# lacks; the scalar level's comparison with itself).
run_ctest() {
  local log=$1
  shift
  ctest "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
  grep -E 'tests passed|tests failed' "$log"
  note="$(sed -n 's/.* tests passed, .* out of \([0-9]*\)$/\1 tests/p' "$log"), $(grep -c '(Skipped)' "$log" || true) skipped "
}
# A build and its tests; optional parts that CMake skipped join the note.
build_and_test_stage() {
  local name=$1 skipped
  shift
  cmake -S . -B "build/$name" -G Ninja -DUNWARP_WERROR=ON "$@" | tee "build/$name.configure.log"
  skipped=$(sed -n 's/^-- libunwarp: \(.*\) skipped, not found: \(.*\) (-D.*$/\1 skipped, no \2/p' \
              "build/$name.configure.log" | paste -sd/ - | sed "s:/: / :g")
  cmake --build "build/$name" -j "$jobs"
  run_ctest "build/$name/ctest.log" --test-dir "build/$name" --output-on-failure -j "$jobs"
  # Which kernel levels ran; fails if one the build holds and the CPU offers did not.
  bash scripts/levels_ran.sh "build/$name" "build/$name/ctest.log"
  [ -z "$skipped" ] || note+="[$skipped] "
}
build_and_test() { stage "$1" build_and_test_stage "$@"; }

build_and_test gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
# The Python package, installed into a fresh venv, against the gcc build.
stage python bash scripts/python-tests.sh build/gcc
# The wheel as a user builds it, in a clean venv with no UNWARP_LIBRARY.
stage python-wheel bash scripts/python-wheel.sh
# The library alone, every optional dependency hidden.
stage library-only bash scripts/library-only.sh
# WebAssembly: the digest test under node, the JavaScript module's tests and
# the calibration page in headless Chromium, against the gcc build's tool.
stage wasm bash scripts/web-tests.sh build/gcc
build_and_test gcc-sanitize -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE=ON -DUNWARP_BUILD_BENCH=OFF
# The scalar kernel level alone, as on a platform without vector kernels.
build_and_test gcc-scalar -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DUNWARP_KERNELS=scalar \
  -DUNWARP_BUILD_BENCH=OFF
# ThreadSanitizer over the parallel extension's default runner: only the
# library, the runner and the program that shares one pool between contexts.
tsan_stage() {
  cmake -S . -B build/gcc-tsan -G Ninja -DUNWARP_WERROR=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE_THREAD=ON -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TOOLS=OFF
  cmake --build build/gcc-tsan -j "$jobs" --target threads_shared_pool_test
  TSAN_OPTIONS=halt_on_error=1 build/gcc-tsan/tests/threads_shared_pool_test
}
stage gcc-tsan tsan_stage
# ThreadSanitizer over the tool's --threads: a batch's workers on one
# context, and frames on the pool; and over the element's values set from
# application threads while frames flow.
tool_tsan_stage() {
  cmake -S . -B build/gcc-tsan-tool -G Ninja -DUNWARP_WERROR=ON -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE_THREAD=ON \
    -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TESTS=ON
  cmake --build build/gcc-tsan-tool -j "$jobs" --target unwarp_tool unwarp_tool_tests
  TSAN_OPTIONS=halt_on_error=1 build/gcc-tsan-tool/tools/tests/unwarp_tool_tests \
    --gtest_filter='*ThreadCount*:Threads.*:Batch.*:RawStream.*'
  if grep -q 'unwarp_element_tests' build/gcc-tsan-tool/build.ninja; then
    cmake --build build/gcc-tsan-tool -j "$jobs" --target unwarp_element_tests
    GST_REGISTRY=build/gcc-tsan-tool/element-test-registry.bin GST_REGISTRY_UPDATE=no \
      GST_PLUGIN_SYSTEM_PATH_1_0= GST_PLUGIN_PATH_1_0= TSAN_OPTIONS=halt_on_error=1 \
      build/gcc-tsan-tool/gst/tests/unwarp_element_tests --gtest_filter='ElementFromOtherThreads.*'
  fi
}
stage gcc-tsan-tool tool_tsan_stage
build_and_test clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
build_and_test clang-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE=ON -DUNWARP_BUILD_BENCH=OFF

# 64-bit ARM with gcc, with clang and with gcc's sanitizers: the library and
# unit tests (both kernel levels), run through qemu-user by ctest.
bash scripts/install-deps.sh cross
build_and_test aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DUNWARP_BUILD_TOOLS=OFF
build_and_test aarch64-clang -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake \
  -DUNWARP_BUILD_TOOLS=OFF
build_and_test aarch64-sanitize -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DUNWARP_BUILD_TOOLS=OFF -DUNWARP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE=ON

stage fuzz bash scripts/fuzz.sh 60
stage valgrind bash scripts/valgrind.sh
stage demo bash scripts/demo.sh --build-dir build/gcc --out build/gcc/demo
# The README's commands as written, in a fresh clone.
stage readme bash scripts/readme-commands.sh
