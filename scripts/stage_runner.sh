# Runs a table of test stages, each on its own, and prints what became of
# every one. Sourced by scripts/test.sh (and by the runner's own test); the
# sourcing script registers its stages with `stage` and then calls
# `run_stages "$@"`.
#
#   stage NAME NEEDS BUDGET COMMAND...
#     NAME    the stage's name, as given on the command line
#     NEEDS   stages whose output this one uses, comma-separated, or -
#     BUDGET  the stage's time limit, as timeout(1) reads it (90s, 20m)
#     COMMAND the command and its words; a function of the sourcing script
#             may be named (every function is exported to the stage;
#             the variables it reads must be exported too)
#
# Each stage runs in its own process group under timeout(1): past its
# budget the whole group gets SIGTERM, then SIGKILL $stage_kill_after later
# (default 30s), and the stage counts as failed ("timed out"). A failed stage does not stop the others;
# a stage whose NEEDS failed or was skipped is skipped with that reason. A
# stage may write a note for the summary (tests counted, parts skipped) to
# the file named by $UNWARP_STAGE_NOTE.
#
#   run_stages [--list | --dry-run] [STAGE...]
#     no STAGE    every stage, in table order
#     STAGE...    only those, with the stages they need (recursively)
#     --list      the stages, their needs and budgets; runs nothing
#     --dry-run   what would run, in order; runs nothing
# Ends with one line per stage and a last line, "<prog>: all passed: ..."
# or "<prog>: FAILED: ...". Returns 1 when a stage failed, 2 on bad use.

stage_names=()
declare -A stage_needs stage_budget stage_command

stage() {
  local name=$1 needs=$2 budget=$3
  shift 3
  if [ -n "${stage_command[$name]:-}" ]; then
    echo "stage_runner: stage $name registered twice" >&2
    exit 2
  fi
  [ "$needs" != - ] || needs=
  local need
  for need in ${needs//,/ }; do
    if [ -z "${stage_command[$need]:-}" ]; then
      echo "stage_runner: stage $name needs $need, which is not registered before it" >&2
      exit 2
    fi
  done
  stage_names+=("$name")
  stage_needs[$name]=${needs//,/ }
  stage_budget[$name]=$budget
  stage_command[$name]=$(printf '%q ' "$@")
}

# Adds NAME after the stages it needs to the run order (once each).
declare -A stage_selected
select_stage() {
  local name=$1 need
  [ -z "${stage_selected[$name]:-}" ] || return 0
  if [ -z "${stage_command[$name]:-}" ]; then
    echo "${stage_prog}: no stage named '$name' (--list shows them)" >&2
    exit 2
  fi
  stage_selected[$name]=1
  for need in ${stage_needs[$name]}; do
    select_stage "$need"
  done
}

# The running stage's timeout process, ended on an interrupt.
stage_pid=
stop_running_stage() {
  if [ -n "$stage_pid" ]; then
    kill -TERM "$stage_pid" 2>/dev/null || true
    wait "$stage_pid" 2>/dev/null || true
  fi
  echo "${stage_prog}: interrupted" >&2
  exit 130
}

run_stages() {
  local mode=run name need arg
  stage_prog=${stage_prog:-$(basename "$0")}
  local requested=()
  for arg in "$@"; do
    case $arg in
      --list) mode=list ;;
      --dry-run) mode=dry-run ;;
      -h | --help)
        echo "usage: $stage_prog [--list | --dry-run] [STAGE...]"
        return 0
        ;;
      -*)
        echo "usage: $stage_prog [--list | --dry-run] [STAGE...]" >&2
        return 2
        ;;
      *) requested+=("$arg") ;;
    esac
  done
  if [ "$mode" = list ]; then
    for name in "${stage_names[@]}"; do
      printf '%-18s budget %-5s needs %s\n' "$name" "${stage_budget[$name]}" "${stage_needs[$name]:--}"
    done
    return 0
  fi
  if [ ${#requested[@]} -eq 0 ]; then
    requested=("${stage_names[@]}")
  fi
  for name in "${requested[@]}"; do
    select_stage "$name"
  done
  local order=()
  for name in "${stage_names[@]}"; do
    [ -z "${stage_selected[$name]:-}" ] || order+=("$name")
  done
  if [ "$mode" = dry-run ]; then
    for name in "${order[@]}"; do
      printf '%s (budget %s): %s\n' "$name" "${stage_budget[$name]}" "${stage_command[$name]% }"
    done
    return 0
  fi

  # Every function of the sourcing script, for the stages' commands.
  local functions
  mapfile -t functions < <(declare -F | awk '{print $3}')
  export -f "${functions[@]}"
  trap stop_running_stage INT TERM

  local notes
  notes=$(mktemp -d)
  declare -A result detail
  local failed=() passed=() skipped=() start status
  for name in "${order[@]}"; do
    for need in ${stage_needs[$name]}; do
      if [ "${result[$need]}" != passed ]; then
        result[$name]=skipped
        detail[$name]="needs $need, which ${result[$need]/skipped/was skipped}"
        break
      fi
    done
    if [ "${result[$name]:-}" = skipped ]; then
      echo "=== $name: skipped (${detail[$name]}) ==="
      skipped+=("$name")
      continue
    fi
    echo "=== $name ==="
    start=$SECONDS
    : >"$notes/$name"
    # timeout(1) puts itself and the stage in a process group of their own
    # and signals the whole group when the budget is spent.
    UNWARP_STAGE_NOTE=$notes/$name UNWARP_STAGE_COMMAND=${stage_command[$name]} \
      timeout --kill-after="${stage_kill_after:-30s}" "${stage_budget[$name]}" \
      bash -euo pipefail -c 'eval "$UNWARP_STAGE_COMMAND"' </dev/null &
    stage_pid=$!
    status=0
    wait "$stage_pid" || status=$?
    stage_pid=
    local took="$((SECONDS - start)) s" note
    note=$(tr '\n' ' ' <"$notes/$name" | sed 's/ *$//')
    if [ "$status" -eq 0 ]; then
      result[$name]=passed
      detail[$name]="${note:+$note }($took)"
      passed+=("$name ${detail[$name]}")
    else
      result[$name]=failed
      if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        detail[$name]="timed out after ${stage_budget[$name]}"
      else
        detail[$name]="exit status $status"
      fi
      detail[$name]+=" ($took)"
      failed+=("$name")
      echo "=== $name: FAILED, ${detail[$name]} ===" >&2
    fi
  done
  rm -rf "$notes"
  trap - INT TERM

  echo "=== summary ==="
  for name in "${order[@]}"; do
    printf '  %-8s %-18s %s\n' "${result[$name]/failed/FAILED}" "$name" "${detail[$name]}"
  done
  local tail=
  [ ${#skipped[@]} -eq 0 ] || tail="; skipped: $(join_words ', ' "${skipped[@]}")"
  if [ ${#failed[@]} -eq 0 ]; then
    echo "${stage_prog}: all passed: $(join_words '; ' "${passed[@]}")${tail}${stage_passed_remark:+ ($stage_passed_remark)}"
    return 0
  fi
  local failures=()
  for name in "${failed[@]}"; do
    failures+=("$name, ${detail[$name]}")
  done
  echo "${stage_prog}: FAILED: $(join_words '; ' "${failures[@]}"); passed: $(join_words '; ' "${passed[@]}")${tail}"
  return 1
}

# join_words SEPARATOR WORD...: the words with SEPARATOR between them, or
# "none".
join_words() {
  local separator=$1 out word
  shift
  [ $# -gt 0 ] || { echo none; return; }
  out=$1
  shift
  for word in "$@"; do
    out+="$separator$word"
  done
  echo "$out"
}
