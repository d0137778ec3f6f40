#!/usr/bin/env bash
# The test script's stage runner on a fake table: a failed stage does not
# stop the others, a stage that needs it is skipped, a hung stage is killed
# with its children at its time limit and named, one stage can be run alone
# with what it needs, and --list / --dry-run run nothing.
#
# usage: tests/stage_runner_test.sh
set -euo pipefail
runner=$(cd "$(dirname "$0")/.." && pwd)/scripts/stage_runner.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The fake table. Each stage leaves a mark so the test sees what ran.
cat >"$work/fake.sh" <<EOF
#!/usr/bin/env bash
set -euo pipefail
source "$runner"
export marks=$work/marks
mkdir -p "\$marks"
mark() { touch "\$marks/\$1"; }
noted() { mark noted; echo "3 tests" >>"\$UNWARP_STAGE_NOTE"; }
# A function whose failing first command must fail the stage.
fails_midway() { false; mark midway-went-on; }
# Starts a child that would outlive a stage killed by its process alone.
hangs() { mark hangs; sleep 300 & echo \$! >"\$marks/child.pid"; wait; }
# Ignores SIGTERM, as a wedged program may; SIGKILL ends it.
stubborn() { trap '' TERM; sleep 300; }
stage_prog=fake
stage_kill_after=1s
EOF
cat >"$work/table-mixed.sh" <<'EOF'
stage first      -       1m   noted
stage broken     -       1m   fails_midway
stage hung       -       1s   hangs
stage stubborn   -       1s   stubborn
stage dependent  broken  1m   mark dependent
stage dependent2 dependent 1m mark dependent2
stage later      -       1m   mark later
EOF
cat >"$work/table-passing.sh" <<'EOF'
stage first      -       1m   noted
stage second     first   1m   mark second
EOF

# run TABLE ARGS...: runs the fake table; output in $work/out, status in $status.
run() {
  local table=$1
  shift
  rm -rf "$work/marks"
  status=0
  bash -c "source '$work/fake.sh'; source '$work/$table'; run_stages \"\$@\"" fake "$@" \
    >"$work/out" 2>&1 || status=$?
}
expect_status() {
  [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1"
}
expect_line() { # PATTERN WHAT: some output line matches the extended regex
  grep -qE -- "$1" "$work/out" || fail "$2: no line matching '$1' in:$(printf '\n%s' "$(cat "$work/out")")"
}
expect_no_line() {
  ! grep -qE -- "$1" "$work/out" || fail "$2: a line matches '$1'"
}
ran() { [ -e "$work/marks/$1" ]; }

# Every stage of a mixed table.
run table-mixed.sh
expect_status 1 "a failed stage"
for name in noted later; do
  ran "$name" || fail "stage $name did not run after an earlier failure"
done
! ran midway-went-on || fail "a stage function went on after its failing command"
! ran dependent || fail "a stage that needs a failed one ran"
! ran dependent2 || fail "a stage that needs a skipped one ran"
expect_line '^=== dependent: skipped \(needs broken, which failed\) ===$' "the skip's reason"
expect_line '^=== dependent2: skipped \(needs dependent, which was skipped\) ===$' "the skip's reason"
expect_line '^  FAILED +hung +timed out after 1s' "the summary of a hung stage"
expect_line '^  FAILED +broken +exit status 1' "the summary of a failed stage"
expect_line '^  FAILED +stubborn +timed out after 1s' "the summary of a stage that ignores SIGTERM"
expect_line '^  passed +first +3 tests \([0-9]+ s\)$' "the summary of a passed stage"
expect_line '^  skipped +dependent ' "the summary of a skipped stage"
expect_line '^fake: FAILED: broken, exit status 1 \([0-9]+ s\); hung, timed out after 1s \([0-9]+ s\); stubborn, timed out after 1s \([0-9]+ s\); passed: first 3 tests \([0-9]+ s\); later \([0-9]+ s\); skipped: dependent, dependent2$' \
  "the last line"
[ "$(tail -n 1 "$work/out" | cut -c1-13)" = "fake: FAILED:" ] || fail "the last line is not the verdict"
if [ -s "$work/marks/child.pid" ]; then
  child=$(cat "$work/marks/child.pid")
  # The group was sent SIGTERM; give the child a moment to go.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$child" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$child" 2>/dev/null; then
    fail "the hung stage's child $child outlived its time limit"
    kill "$child"
  fi
else
  fail "the hung stage did not start its child"
fi

# One stage alone brings what it needs, and only that.
run table-mixed.sh dependent2
expect_status 1 "a named stage whose need failed"
ran midway-went-on && fail "the stage function went on"
for name in noted later hangs; do
  ! ran "$name" || fail "stage $name ran though only dependent2 was named"
done
expect_line '^=== broken ===$' "the named stage's need"
expect_line '^  skipped +dependent2 ' "the named stage, skipped"

# A passing table: exit 0 and the passing verdict with the notes.
run table-passing.sh
expect_status 0 "a passing table"
ran second || fail "the second stage did not run"
expect_line '^fake: all passed: first 3 tests \([0-9]+ s\); second \([0-9]+ s\)$' "the passing verdict"
run table-passing.sh second
expect_status 0 "a named stage that passes"
ran noted || fail "the named stage's need did not run"

# --list and --dry-run run nothing.
run table-mixed.sh --list
expect_status 0 "--list"
expect_line '^dependent2 +budget 1m +needs dependent$' "--list"
[ ! -d "$work/marks" ] || [ -z "$(ls "$work/marks")" ] || fail "--list ran a stage"
run table-mixed.sh --dry-run later
expect_status 0 "--dry-run"
expect_line '^later \(budget 1m\): mark later$' "--dry-run"
expect_no_line '^first' "--dry-run of one stage"
[ -z "$(ls "$work/marks")" ] || fail "--dry-run ran a stage"

# Bad use.
run table-mixed.sh no-such-stage
expect_status 2 "an unknown stage"
expect_line "no stage named 'no-such-stage'" "an unknown stage"
run table-mixed.sh --no-such-option
expect_status 2 "an unknown option"

if [ "$failures" -gt 0 ]; then
  echo "stage_runner_test: $failures failures" >&2
  exit 1
fi
echo "stage_runner_test: passed"
