#!/usr/bin/env bash
# Checks the layering, formatting and clang-tidy findings, then builds and
# runs the whole test suite with warnings as errors: gcc, gcc with
# AddressSanitizer and UndefinedBehaviorSanitizer, gcc with the scalar kernel
# level alone, ThreadSanitizer over the parallel extension's thread pool,
# the GStreamer element and the tool's threads, and clang with and without
# the sanitizers (each build runs the unit tests once per kernel level it
# holds), and cross builds for aarch64 with gcc and clang whose tests run
# under qemu; the Python package's tests against the gcc build; the
# WebAssembly build with its node and browser tests; then each fuzz target
# for a minute, the unit tests under valgrind memcheck, the demo and the
# README's commands in a fresh clone.
#
# usage: scripts/test.sh [--list | --dry-run] [STAGE...]
#   no STAGE   every stage; STAGE... only those, with the stages they need
#   --list     the stages with their needs and time limits
#   --dry-run  the commands that would run, in order
#
# Every stage runs even when an earlier one failed, except those that need
# a failed one (skipped, with the reason); each has a time limit, past which
# it is killed and fails as "timed out". The end is one line per stage and
# a last line, "test.sh: all passed: ..." or "test.sh: FAILED: ..."; the
# exit status is 1 when any stage failed. scripts/stage_runner.sh runs them.
#
# Adding a stage is one line in the table at the end:
#   stage NAME NEEDS BUDGET COMMAND...
# NEEDS: stages it needs, comma-separated, or -; BUDGET: its time limit
# (timeout(1) syntax, generous: a limit catches hangs, not slowness).
# A new build with ctest is `build_and_test_stage NAME CMAKE_OPTIONS...`. A
# function named as the command sees only exported variables.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/stage_runner.sh
source scripts/stage_runner.sh

jobs=$(nproc)
export jobs

# ctest, noting how many tests ran and were skipped (a kernel level this CPU
# lacks; the scalar level's comparison with itself).
run_ctest() {
  local log=$1
  shift
  ctest "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
  grep -E 'tests passed|tests failed' "$log"
  echo "$(sed -n 's/.* tests passed, .* out of \([0-9]*\)$/\1 tests/p' "$log"), $(grep -c '(Skipped)' "$log" || true) skipped" \
    >>"$UNWARP_STAGE_NOTE"
}
# A build and its tests; optional parts that CMake skipped join the note.
build_and_test_stage() {
  local name=$1 skipped
  shift
  mkdir -p build
  cmake -S . -B "build/$name" -G Ninja -DUNWARP_WERROR=ON "$@" | tee "build/$name.configure.log"
  skipped=$(sed -n 's/^-- libunwarp: \(.*\) skipped, not found: \(.*\) (-D.*$/\1 skipped, no \2/p' \
              "build/$name.configure.log" | paste -sd/ - | sed "s:/: / :g")
  cmake --build "build/$name" -j "$jobs"
  run_ctest "build/$name/ctest.log" --test-dir "build/$name" --output-on-failure -j "$jobs"
  # Which kernel levels ran; fails if one the build holds and the CPU offers did not.
  bash scripts/levels_ran.sh "build/$name" "build/$name/ctest.log"
  [ -z "$skipped" ] || echo "[$skipped]" >>"$UNWARP_STAGE_NOTE"
}
# ThreadSanitizer over the parallel extension's default runner: only the
# library, the runner, the program that shares one pool between contexts and
# the pool's own tests.
tsan_stage() {
  cmake -S . -B build/gcc-tsan -G Ninja -DUNWARP_WERROR=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE_THREAD=ON -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TOOLS=OFF
  cmake --build build/gcc-tsan -j "$jobs" --target threads_shared_pool_test threads_pool_test
  TSAN_OPTIONS=halt_on_error=1 build/gcc-tsan/tests/threads_shared_pool_test
  TSAN_OPTIONS=halt_on_error=1 build/gcc-tsan/tests/threads_pool_test
}
# ThreadSanitizer over the GStreamer element's tests, in the same build:
# its `threads` property against the streaming thread, frames on its pool.
element_tsan_stage() {
  cmake --build build/gcc-tsan -j "$jobs" --target unwarp_element_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/gcc-tsan -R '^gst_element$' --output-on-failure
}
# ThreadSanitizer over the tool's --threads: a batch's workers on one
# context, and frames on the pool.
tool_tsan_stage() {
  cmake -S . -B build/gcc-tsan-tool -G Ninja -DUNWARP_WERROR=ON -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE_THREAD=ON \
    -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TESTS=ON
  cmake --build build/gcc-tsan-tool -j "$jobs" --target unwarp_tool unwarp_tool_tests
  TSAN_OPTIONS=halt_on_error=1 build/gcc-tsan-tool/tools/tests/unwarp_tool_tests \
    --gtest_filter='*ThreadCount*:Threads.*:Batch.*:RawStream.*:*RawStreamEndingInAFrame*'
}

gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
sanitize=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE=ON -DUNWARP_BUILD_BENCH=OFF)
aarch64=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DUNWARP_BUILD_TOOLS=OFF)
aarch64_clang=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake -DUNWARP_BUILD_TOOLS=OFF)

# name             needs  budget  command
# This runner's own behaviour, on a fake table (a few seconds).
stage runner       -      2m      bash tests/stage_runner_test.sh
# Fast checks before any build: the include graph of src/ points only down
# the layers, the sources match .clang-format, and clang-tidy finds nothing
# (on the host's and the aarch64 compile commands).
stage layers       -      5m      bash scripts/check_layers.sh
stage format       -      5m      bash scripts/format.sh --check
stage tidy         -      30m     bash scripts/tidy.sh
stage gcc          -      30m     build_and_test_stage gcc "${gcc[@]}"
# The Python package, installed into a fresh venv, against the gcc build.
stage python       gcc    20m     bash scripts/python-tests.sh build/gcc
# The wheel as a user builds it, in a clean venv with no UNWARP_LIBRARY.
stage python-wheel -      20m     bash scripts/python-wheel.sh
# The library alone, every optional dependency hidden.
stage library-only -      20m     bash scripts/library-only.sh
# WebAssembly: the digest test under node, the JavaScript module's tests and
# the calibration page in headless Chromium, against the gcc build's tool.
stage wasm         gcc    30m     bash scripts/web-tests.sh build/gcc
stage gcc-sanitize -      40m     build_and_test_stage gcc-sanitize "${gcc[@]}" "${sanitize[@]}"
# The scalar kernel level alone, as on a platform without vector kernels.
stage gcc-scalar   -      30m     build_and_test_stage gcc-scalar "${gcc[@]}" -DUNWARP_KERNELS=scalar -DUNWARP_BUILD_BENCH=OFF
stage gcc-tsan     -      20m     tsan_stage
stage element-tsan gcc-tsan 20m   element_tsan_stage
stage gcc-tsan-tool -     30m     tool_tsan_stage
stage clang        -      30m     build_and_test_stage clang "${clang[@]}"
stage clang-sanitize -    40m     build_and_test_stage clang-sanitize "${clang[@]}" "${sanitize[@]}"
# 64-bit ARM with gcc, with clang and with gcc's sanitizers: the library and
# unit tests (both kernel levels), run through qemu-user by ctest.
stage aarch64      -      40m     build_and_test_stage aarch64 "${aarch64[@]}"
stage aarch64-clang -     40m     build_and_test_stage aarch64-clang "${aarch64_clang[@]}"
stage aarch64-sanitize -  60m     build_and_test_stage aarch64-sanitize "${aarch64[@]}" "${sanitize[@]}"
stage fuzz         -      20m     bash scripts/fuzz.sh 60
stage valgrind     -      40m     bash scripts/valgrind.sh
stage demo         gcc    10m     bash scripts/demo.sh --build-dir build/gcc --out build/gcc/demo
# The README's commands as written, in a fresh clone.
stage readme       -      40m     bash scripts/readme-commands.sh

stage_prog=test.sh
stage_passed_remark="skipped tests: kernel levels this CPU lacks, the scalar level compared with itself"
case " $* " in
  *" --list "* | *" --dry-run "* | *" -h "* | *" --help "*) ;;
  *) bash scripts/install-deps.sh all ;;
esac
run_stages "$@"
