#!/usr/bin/env bash
# usage: completion_test.sh COMPLETION_SCRIPT TOOL
# Runs the generated bash completion on a table of command lines and checks
# what it offers; every option of the tool's --help must be offered.
set -euo pipefail
script=$1 tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/frame.png" "$work/flat.json"
mkdir "$work/frames"
# shellcheck source=/dev/null
source "$script"

failures=0
# complete LINE: what the completion offers for the last word of LINE, one per line, sorted.
complete_line() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _unwarp
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
  local line=$1 expected=$2 got
  got=$(complete_line "$line" | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offers '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
}

expect "unwarp --qu" "--quality --quiet"
expect "unwarp --mirror" "--mirror-x --mirror-y"
expect "unwarp --quality b" "bicubic bilinear"
expect "unwarp --filter " "impulse mosaic none smooth"
expect "unwarp --target " ""
expect "unwarp --calibration $work/fl" "$work/flat.json"
expect "unwarp --grid 1,2,3,4,5,6,7,8 $work/fr" "$work/frame.png $work/frames"
expect "unwarp -o $work/fr" "$work/frames"

# Every option the help lists is offered after "-".
offered=$(complete_line "unwarp -")
while read -r option; do
  grep -qx -- "$option" <<<"$offered" || {
    echo "FAIL: --help lists $option but the completion does not offer it" >&2
    failures=$((failures + 1))
  }
done < <("$tool" --help | sed -n 's/^  \(-[a-zA-Z]\), \(--[-a-z]*\).*/\1\n\2/p; s/^  \(-[-a-z]*\).*/\1/p')

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases pass"
