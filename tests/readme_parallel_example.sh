#!/usr/bin/env bash
# usage: readme_parallel_example.sh README CC INCLUDE_DIR LIBRARY_DIR THREADS_LIBRARY_DIR
# Compiles the C program of the README's parallel-extension section as it
# stands, strictly, against the built libraries, runs it, and checks that
# the README shows the centre pixel it prints (the thread count is the
# machine's).
set -euo pipefail
readme=$1 cc=$2 include_dir=$3 library_dir=$4 threads_dir=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^## One frame on every core/ { section = 1 }
     section && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/parallel.c"
[ -s "$work/parallel.c" ] || { echo "FAIL: no C program in the README's parallel section" >&2; exit 1; }

"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$work/parallel.c" -I"$include_dir" \
  -L"$library_dir" -L"$threads_dir" -lunwarp_threads -lunwarp \
  -Wl,-rpath,"$library_dir" -Wl,-rpath,"$threads_dir" -o "$work/parallel"
output=$("$work/parallel")
echo "$output"
pixel=${output##*centre pixel }
grep -qE "^out/parallel +# rectified on [0-9]+ threads: centre pixel $pixel\$" "$readme" ||
  { echo "FAIL: the README does not show the program's centre pixel $pixel" >&2; exit 1; }
