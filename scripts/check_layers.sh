#!/usr/bin/env bash
# Checks that the include graph of src/ points only downwards through the
# library's layers (docs/architecture.md):
#
#   api -> process -> tables -> parallel -> context -> kernels
#
# A file may include headers of its own layer and of the layers below it,
# never of a layer above. threads/ is a library of its own
# (libunwarp_threads, the parallel extension's default runner): it may
# include only the public headers, and only it may include unwarp_threads.h,
# so that libunwarp never depends on it. Inside kernels/, the level folders (scalar/,
# x86_avx2/, arm_neon/ and any new one: every subfolder but shared/) are
# private to kernels/. The public header
# (include/unwarp.h) and the standard library may be included anywhere.
#
# Usage: scripts/check_layers.sh           check, exit 1 on an upward arrow
#        scripts/check_layers.sh --graph   print the folder-level graph too
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(kernels context parallel tables process api)
separate=(threads)  # libraries of their own beside libunwarp
rank() {
  local i
  for i in "${!layers[@]}"; do
    if [[ ${layers[$i]} == "$1" ]]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

show_graph=0
[[ ${1:-} == --graph ]] && show_graph=1

failures=0
declare -A edges=()
while IFS= read -r file; do
  from_path=${file#src/}
  from=${from_path%%/*}
  from_rank=$(rank "$from")
  is_separate=0
  for library in "${separate[@]}"; do [[ $from == "$library" ]] && is_separate=1; done
  if [[ $is_separate -eq 0 ]] && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"unwarp_threads\.h"' "$file"; then
    echo "$file: includes unwarp_threads.h: libunwarp may not depend on libunwarp_threads"
    failures=$((failures + 1))
  fi
  if [[ $is_separate -eq 1 ]]; then
    while IFS= read -r line; do
      target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
      [[ $target == */* ]] || continue
      edges["$from -> ${target%%/*}"]=$((${edges["$from -> ${target%%/*}"]:-0} + 1))
      echo "$file: includes $target: $from is a library of its own and includes only public headers"
      failures=$((failures + 1))
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    continue
  fi
  if [[ $from_rank -lt 0 ]]; then
    echo "$file: folder '$from' is not a layer; add it to scripts/check_layers.sh"
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r line; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
    [[ $target == */* ]] || continue  # unwarp.h and files beside the includer
    to=${target%%/*}
    to_rank=$(rank "$to")
    edges["$from -> $to"]=$((${edges["$from -> $to"]:-0} + 1))
    if [[ $to_rank -lt 0 ]]; then
      echo "$file: includes $target from '$to', which is not a layer"
      failures=$((failures + 1))
    elif [[ $to_rank -gt $from_rank ]]; then
      echo "$file: includes $target: $from may not depend on $to (a layer above it)"
      failures=$((failures + 1))
    fi
    if [[ $target =~ ^kernels/[^/]+/ && $target != kernels/shared/* && $from != kernels ]]; then
      echo "$file: includes $target: kernel levels are private to kernels/"
      failures=$((failures + 1))
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sort)

if [[ $show_graph -eq 1 ]]; then
  echo "Include graph of src/ (folder -> folder: number of includes):"
  for edge in "${!edges[@]}"; do echo "  $edge: ${edges[$edge]}"; done | sort
fi
if [[ $failures -gt 0 ]]; then
  echo "check_layers: $failures include(s) against the layering"
  exit 1
fi
echo "check_layers: every include of src/ points to its own layer or one below"
