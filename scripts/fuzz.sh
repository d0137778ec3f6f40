#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each one for the given number of
# seconds (default 60), starting from the seed corpus in fuzz/corpus/.
# Inputs that add coverage collect in build-fuzz/corpus/ for later runs.
# A crash, leak, timeout or violated property fails the script and prints
# the input that caused it, so the log alone is enough to reproduce it.
#
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(interface_fuzzer rebuild_fuzzer level_fuzzer)
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_WERROR=ON -DUNWARP_SANITIZE=ON \
  -DUNWARP_BUILD_FUZZ=ON -DUNWARP_BUILD_TESTS=OFF -DUNWARP_BUILD_BENCH=OFF \
  -DUNWARP_BUILD_TOOLS=OFF >/dev/null
# Only the fuzz binaries: nothing else is needed here.
build_targets=()
for t in "${targets[@]}"; do build_targets+=("$t" "${t}_replay"); done
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  log="$build/$t.log"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  echo "=== fuzz $t for ${seconds} s ==="
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
       "$corpus" "fuzz/corpus/$t" >"$log" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
    echo "$t: clean, $executions executions, $coverage"
  else
    status=1
    echo "$t: FAILED; the report:"
    # From the first line of the sanitizer's or the harness's report on.
    first=$(grep -n -m 1 -E 'ERROR: |runtime error|property violated|deadly signal' "$log" | cut -d: -f1)
    tail -n +"${first:-1}" "$log" | head -n 150
    for input in "$findings"/*; do
      [ -f "$input" ] || continue
      echo "--- reproducer $input ($(wc -c <"$input") bytes), base64:"
      base64 "$input"
      echo "--- to reproduce: base64 -d saved.b64 > input && $build/fuzz/${t}_replay input"
    done
  fi
done
exit "$status"
