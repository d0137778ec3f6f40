#!/usr/bin/env bash
# Kernel coverage of the committed fuzz corpora: builds the fuzz targets'
# replay drivers with clang source coverage, replays fuzz/corpus/<target>
# through each, and reports line and branch coverage of src/kernels/ (the
# levels this machine runs). Not part of CI; run it after changing a kernel
# or the corpora, and look for fallback and tail branches left at zero.
#
# Usage: scripts/kernel_coverage.sh [build-dir]   (default build/coverage)
#        scripts/kernel_coverage.sh --aarch64 [build-dir]
#   SHOW=1 also prints the annotated source of every kernel file.
#   --aarch64: the aarch64 cross build with gcc's gcov instead (clang has
#   no aarch64 profile runtime here), replayed under qemu-user; needs
#   g++-aarch64-linux-gnu and qemu-user. Default build/coverage-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --aarch64 ]; then
  build=${2:-build/coverage-aarch64}
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release -DUNWARP_WERROR=ON -DUNWARP_BUILD_FUZZ=ON -DUNWARP_BUILD_TESTS=OFF \
    -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TOOLS=OFF -DCMAKE_CXX_FLAGS="--coverage" \
    -DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
  cmake --build "$build" -j 4 --target interface_fuzzer_replay rebuild_fuzzer_replay level_fuzzer_replay >/dev/null
  find "$build" -name '*.gcda' -delete
  for t in interface_fuzzer rebuild_fuzzer level_fuzzer; do
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/fuzz/${t}_replay" "fuzz/corpus/$t" >/dev/null
  done
  # One object per kernel file (the library's objects, not the copies the
  # fuzz targets do not have).
  objects=$(find "$build/CMakeFiles/unwarp_objects.dir/src/kernels" -name '*.gcda' | sort)
  mkdir -p "$build/gcov"
  # shellcheck disable=SC2086
  (cd "$build/gcov" && aarch64-linux-gnu-gcov -b -c -n $(for o in $objects; do realpath "../../../$o" 2>/dev/null || realpath "$o"; done)) |
    awk '/^File / {file = ($2 ~ /src\/kernels\//) ? $2 : ""} /^(No calls|Calls executed)/ {file = ""}
         /^(Lines executed|Taken at least once)/ && file {print file ": " $0}' | sort -u |
    sed "s|'||g; s|$PWD/||"
  exit 0
fi
build=${1:-build/coverage}
profdata=${LLVM_PROFDATA:-llvm-profdata-14}
cov=${LLVM_COV:-llvm-cov-14}

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Release -DUNWARP_WERROR=ON -DUNWARP_BUILD_FUZZ=ON -DUNWARP_BUILD_TESTS=OFF \
  -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TOOLS=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
targets=(interface_fuzzer rebuild_fuzzer level_fuzzer)
replays=()
for t in "${targets[@]}"; do replays+=("${t}_replay"); done
cmake --build "$build" -j 4 --target "${replays[@]}" >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for t in "${targets[@]}"; do
  LLVM_PROFILE_FILE="$build/profiles/$t.profraw" "$build/fuzz/${t}_replay" "fuzz/corpus/$t" >/dev/null
  objects+=(-object "$build/fuzz/${t}_replay")
done
"$profdata" merge -sparse "$build"/profiles/*.profraw -o "$build/profiles/corpus.profdata"
sources=$(find src/kernels -name '*.cpp' -o -name '*.h' | sort)
# shellcheck disable=SC2086
"$cov" report "${objects[@]:1}" -instr-profile="$build/profiles/corpus.profdata" $sources
if [ "${SHOW:-0}" = 1 ]; then
  # shellcheck disable=SC2086
  "$cov" show "${objects[@]:1}" -instr-profile="$build/profiles/corpus.profdata" -show-branches=count \
    -show-line-counts-or-regions $sources
fi
