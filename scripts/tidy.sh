#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: the bugprone and performance checks, every
# finding an error) over the library's sources in src/ and the hosts' in
# tools/ and gst/ (the tool, the shared host layer, the demo and the
# GStreamer element, where GStreamer is installed). The compile
# commands come from a configured clang build (configuring is enough,
# nothing is compiled): the host's, which holds the scalar and x86 levels,
# and, where the aarch64 cross toolchain is installed, an aarch64 one for
# the NEON level.
# Usage: scripts/tidy.sh [BUILD_ROOT]   (default build; uses BUILD_ROOT/tidy*)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build}

tidy=run-clang-tidy-14
command -v "$tidy" >/dev/null || tidy=run-clang-tidy
if ! command -v "$tidy" >/dev/null; then
  echo "tidy.sh: run-clang-tidy is not installed (scripts/install-deps.sh installs clang-tidy)" >&2
  exit 1
fi

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DUNWARP_BUILD_TESTS=OFF \
    -DUNWARP_BUILD_BENCH=OFF "$@" >/dev/null
}

# Every translation unit of the build under the given folders, headers
# through them.
run() {
  local dir=$1
  shift
  echo "=== clang-tidy: $dir ==="
  "$tidy" -quiet -p "$dir" "$@" >"$dir/clang-tidy.log" 2>&1 || {
    grep -E '(warning|error):' "$dir/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u
    echo "tidy.sh: findings in $dir (full log: $dir/clang-tidy.log)"
    return 1
  }
}

configure "$root/tidy" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run "$root/tidy" "$PWD/src/" "$PWD/tools/" "$PWD/gst/"
if command -v aarch64-linux-gnu-g++ >/dev/null; then
  configure "$root/tidy-aarch64" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake
  run "$root/tidy-aarch64" "$PWD/src/kernels/arm_neon/"
fi
echo "tidy.sh: no findings"
