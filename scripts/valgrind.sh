#!/usr/bin/env bash
# Runs the unit-test binary, and the committed fuzz corpus through the
# replay drivers, under valgrind memcheck in a gcc build without
# sanitizers. Any memory error or any definitely or indirectly lost block
# fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_WERROR=ON -DUNWARP_BUILD_FUZZ=ON \
  -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target unwarp_tests interface_fuzzer_replay rebuild_fuzzer_replay \
  level_fuzzer_replay

memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
          --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect -q)
start=$SECONDS
for level in scalar x86_avx2; do
  echo "=== valgrind: unit tests, kernel level $level ==="
  # Exit code 77: this CPU does not offer the level, and the run was skipped.
  status=0
  "${memcheck[@]}" "$build/tests/unwarp_tests" --gtest_brief=1 --kernel-level=$level || status=$?
  [ "$status" -eq 77 ] || [ "$status" -eq 0 ] || exit "$status"
done
for t in interface_fuzzer rebuild_fuzzer level_fuzzer; do
  echo "=== valgrind: $t corpus ==="
  "${memcheck[@]}" "$build/fuzz/${t}_replay" "fuzz/corpus/$t"
done
echo "valgrind: clean in $((SECONDS - start)) s"
