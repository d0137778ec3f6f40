#!/usr/bin/env bash
# usage: man_page_test.sh MAN_PAGE TOOL
# The man page has its sections, names every option of the tool's --help
# (short names too), and groff formats it without a warning.
set -euo pipefail
page=$1 tool=$2
fail() { echo "FAIL: $page: $*" >&2; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES; do
  grep -qx "\.SH $section" "$page" || fail "no $section section"
done
# Every exit status of --help has its entry.
statuses=$("$tool" --help | tr '\n' ' ' | sed -n 's/.*Exit status: \(.*\)\. With -o.*/\1/p' |
           grep -o '\(^\|, \)[0-9]' | tr -dc '0-9\n')
[ -n "$statuses" ] || fail "no exit statuses in --help"
for status in $statuses; do
  grep -A1 -x '\.TP' "$page" | grep -qx "\.B $status" || fail "no entry for exit status $status"
done
count=0
while read -r option; do
  # roff writes each hyphen as \-.
  grep -qF -- "\\fB${option//-/\\-}\\fR" "$page" || fail "lacks $option"
  count=$((count + 1))
done < <("$tool" --help | sed -n 's/^  \(-[a-zA-Z]\), \(--[-a-z]*\).*/\1\n\2/p; s/^  \(-[-a-z]*\).*/\1/p')
[ "$count" -gt 20 ] || fail "only $count options read from --help"
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi
echo "man page: its sections, every exit status and all $count option names present"
