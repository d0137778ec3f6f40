#!/usr/bin/env bash
# Checks the shared library's ABI surface: it exports exactly the functions
# named in the linker version script, nothing else, and carries its SONAME.
# Usage: check_exports.sh LIBRARY VERSION_SCRIPT EXPECTED_SONAME
# NM and READELF name the tools for the library's architecture (default nm,
# readelf).
set -euo pipefail
library=$1
version_script=$2
expected_soname=$3

expected=$(grep -oE '^\s*unwarp_[a-z_]+;' "$version_script" | tr -d ' ;' | sort)
exported=$("${NM:-nm}" -D --defined-only "$library" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort)
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ from the version script:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi
count=$(echo "$exported" | wc -l)
[ "$count" -eq 17 ] || { echo "expected 17 exported functions, found $count"; exit 1; }

soname=$("${READELF:-readelf}" -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$expected_soname" ] || { echo "SONAME is '$soname', expected '$expected_soname'"; exit 1; }
echo "$count functions exported, SONAME $soname"
