#!/usr/bin/env bash
# usage: plugin_fields.sh PLUGIN_DIR AUTHOR HOMEPAGE_URL
# What gst-inspect-1.0 shows of the built plugin: who made it and where it
# lives, each geometry property in both forms with its range, and the
# controllable flag on exactly the properties that change per frame.
set -euo pipefail
plugin_dir=$(realpath "$1") author=$2 homepage=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin GST_PLUGIN_SYSTEM_PATH_1_0=
gst-inspect-1.0 unwarp >"$work/inspect.txt"
failures=0
fail() { echo "FAIL: gst-inspect-1.0 unwarp: $*" >&2; failures=$((failures + 1)); }

# Field, and the value it must have.
while IFS='|' read -r field value; do
  got=$(sed -n "s/^  $field  *//p" "$work/inspect.txt" | head -n 1)
  [ "$got" = "$value" ] || fail "$field is '$got', expected '$value'"
done <<TABLE
Author|$author
Origin URL|$homepage
Source module|libunwarp
License|BSD
TABLE

# A property's description: its line and the lines below it, up to the next property.
describe() {
  awk -v name="$1" '$1 == name && $2 == ":" { on = 1; print; next }
                    on && /^  [a-z]/ { exit }
                    on { print }' "$work/inspect.txt"
}
for name in cut-in origin grid target perspective window; do
  describe "$name" | grep -q 'String' || fail "$name is not a string"
  describe "$name-values" | grep -q 'GstValueArray of GValues of type "gint"' ||
    fail "$name-values is not a GstValueArray of integers"
  describe "$name-values" | grep -q "$name-values=\"<[-0-9, ]*>\"" ||
    fail "$name-values shows no example"
  describe "$name-values" | grep -Eq 'each -?[0-9]+ \.\.\. 2147483647|any integers' ||
    fail "$name-values states no range"
done
# Controllable: exactly these.
for name in tone invert mirror-x mirror-y; do
  describe "$name" | grep -q 'controllable' || fail "$name is not controllable"
done
for name in grid target origin window perspective cut-in quality filter swap-axes rgb calibration; do
  if describe "$name" | grep -q 'controllable'; then fail "$name is controllable"; fi
done
# Mirror blurbs say which way.
[ "$(describe mirror-x | head -n 1 | cut -d: -f2-)" != "$(describe mirror-y | head -n 1 | cut -d: -f2-)" ] ||
  fail "mirror-x and mirror-y share their blurb"
[ "$failures" -eq 0 ] || exit 1
echo "gst-inspect-1.0 unwarp: author, origin, both forms of the geometry, controllable flags"
