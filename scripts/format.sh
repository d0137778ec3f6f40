#!/usr/bin/env bash
# Formats the C and C++ sources with .clang-format, in place.
# Usage: scripts/format.sh           reformat every file
#        scripts/format.sh --check   change nothing; list the files that
#                                    differ and fail if any does
# The files: every tracked *.c, *.h, *.cpp and *.inc under src/ include/
# tests/ bench/ fuzz/ tools/ gst/ web/board/ (the folders that exist) but the
# generated ones.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
if ! command -v "$format" >/dev/null; then
  echo "format.sh: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

folders=()
for folder in src include tests bench fuzz tools gst web/board; do
  [[ -d $folder ]] && folders+=("$folder")
done
# The parameter sheet's generated files are checked against the sheet
# instead (scripts/gen_parameters.py --check).
mapfile -t files < <(git ls-files -- "${folders[@]}" | grep -E '\.(c|h|cpp|inc)$' |
  grep -vE '^tools/host/parameter_(sheet\.cpp|limits\.h)$')

if [[ $check -eq 0 ]]; then
  "$format" -i --style=file "${files[@]}"
  echo "format.sh: formatted ${#files[@]} files"
  exit 0
fi

# One clang-format run over all files; each line it would change is
# reported as "FILE:LINE:COLUMN: error: ...".
report=$("$format" --dry-run --Werror --style=file "${files[@]}" 2>&1) && status=0 || status=$?
if [[ $status -ne 0 ]]; then
  differ=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u || true)
  if [[ -z $differ ]]; then
    echo "$report" >&2
    echo "format.sh: clang-format failed" >&2
    exit 1
  fi
  echo "$differ"
  echo "format.sh: $(wc -l <<<"$differ") of ${#files[@]} files differ from .clang-format (run scripts/format.sh)"
  exit 1
fi
echo "format.sh: all ${#files[@]} files match .clang-format"
