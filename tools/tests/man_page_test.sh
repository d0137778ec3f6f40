#!/usr/bin/env bash
# usage: man_page_test.sh MAN_PAGE COMMAND...
# The man page has its sections, an entry for every exit status and every
# option (short names too) of the command's --help, and groff formats it
# without a warning.
set -euo pipefail
page=$1
shift
help=$("$@" --help)
fail() { echo "FAIL: $page: $*" >&2; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES; do
  grep -qx "\.SH $section" "$page" || fail "no $section section"
done
statuses=$(tr '\n' ' ' <<<"$help" | sed -n 's/.*[Ee]xit status: \([^.]*\)\..*/\1/p' |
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
done < <(sed -n 's/^  \(-[a-zA-Z]\), \(--[-a-z]*\).*/\1\n\2/p; s/^  \(-[-a-z]*\).*/\1/p' <<<"$help")
[ "$count" -ge 5 ] || fail "only $count options read from --help"
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi
echo "man page: its sections, exit statuses $(echo $statuses) and $count option names present"
