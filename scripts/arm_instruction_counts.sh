#!/usr/bin/env bash
# Instructions per pixel of every NEON kernel against the scalar one, on
# aarch64 under qemu-user (timings under emulation mean nothing). qemu logs
# each translated block and each block it executes; the count of one pass
# is the difference between runs with two passes and with one.
# Usage: scripts/arm_instruction_counts.sh [BUILD_DIR [KERNEL...]]
#   (default build/aarch64 and every kernel)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/aarch64}
shift || true
only=" $* "
bash scripts/install-deps.sh cross
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DUNWARP_BUILD_TOOLS=OFF -DUNWARP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target kernel_instructions >/dev/null
program=$build/bench/kernel_instructions
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Executed instructions of one run: blocks executed times their length.
count() {
  qemu-aarch64 -L /usr/aarch64-linux-gnu -d in_asm,exec,nochain -D "$log" "$program" "$@" >/dev/null
  /usr/bin/python3 - "$log" <<'PY'
import re, sys
length, runs, block, pc = {}, {}, None, None
trace = re.compile(r'^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/')
insn = re.compile(r'^0x([0-9a-f]+):\s')
with open(sys.argv[1]) as log:
    for line in log:
        if line.startswith('Trace'):
            m = trace.match(line)
            key = int(m.group(1), 16)
            runs[key] = runs.get(key, 0) + 1
            block = None
        elif line.startswith('IN:'):
            block, pc = [], None
        elif block is not None:
            m = insn.match(line)
            if m:
                if pc is None:
                    pc = int(m.group(1), 16)
                    length[pc] = 0
                length[pc] += 1
print(sum(n * length.get(pc, 0) for pc, n in runs.items()))
PY
}

# kernel, pixels one pass touches (output cells or source samples)
output=$((512 * 384))
source=$((648 * 486))
printf '%-18s %12s %12s %8s\n' kernel scalar/pixel neon/pixel ratio
for entry in nearest:$output bilinear:$output bicubic:$output mosaic:$output map:$output \
             tone:$source smoothing:$source impulse:$source normalise_single:$source \
             normalise_integer:$source; do
  kernel=${entry%%:*} pixels=${entry##*:}
  [ "$only" = "  " ] || [[ $only == *" $kernel "* ]] || continue
  per_pixel=()
  for level in scalar arm_neon; do
    one=$(count "$level" "$kernel" 1)
    two=$(count "$level" "$kernel" 2)
    per_pixel+=("$(/usr/bin/python3 -c "print(f'{($two - $one) / $pixels:.2f}')")")
  done
  ratio=$(/usr/bin/python3 -c "print(f'{${per_pixel[0]} / ${per_pixel[1]}:.2f}')")
  printf '%-18s %12s %12s %8s\n' "$kernel" "${per_pixel[0]}" "${per_pixel[1]}" "$ratio"
done
