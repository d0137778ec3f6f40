#!/usr/bin/env bash
# usage: man_page_test.sh MAN_PAGE TOOL
# The man page has a synopsis and names every option of the tool's --help.
set -euo pipefail
page=$1 tool=$2
grep -q '^\.SH SYNOPSIS' "$page" || { echo "FAIL: $page has no synopsis" >&2; exit 1; }
while read -r option; do
  # roff writes each hyphen as \-.
  grep -qF -- "${option//-/\\-}" "$page" || { echo "FAIL: $page lacks $option" >&2; exit 1; }
done < <("$tool" --help | sed -n 's/^  \(-[-a-z]*\).*/\1/p')
echo "man page: synopsis and every option present"
