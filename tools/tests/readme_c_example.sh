#!/usr/bin/env bash
# usage: readme_c_example.sh README CC INCLUDE_DIR LIBRARY_DIR
# Compiles the C program of the README's "Using it from C" section as it
# stands, strictly, against the built library, and runs it.
set -euo pipefail
readme=$1 cc=$2 include_dir=$3 library_dir=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^## Using it from C/ { section = 1 }
     section && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/app.c"
[ -s "$work/app.c" ] || { echo "FAIL: no C program in the README's C section" >&2; exit 1; }

"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$work/app.c" -I"$include_dir" \
  -L"$library_dir" -lunwarp -Wl,-rpath,"$library_dir" -o "$work/app"
output=$("$work/app")
echo "$output"
# The README shows what the program prints.
grep -qF "out/app                                   # $output" "$readme" ||
  { echo "FAIL: the README does not show the program's output '$output'" >&2; exit 1; }
