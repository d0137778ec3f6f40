#!/usr/bin/env bash
# Prints which kernel levels' unit-test runs actually ran in one build, read
# from that build's ctest log, and fails when a level the build holds and
# this machine offers did not run (its tests all skipped, or none passed).
#
# Usage: scripts/levels_ran.sh BUILD_DIR CTEST_LOG
set -euo pipefail
build=$1
log=$2

# What this machine offers, found without the library: the kernel lists
# avx2 only when the CPU has it and the OS saves the YMM registers, and the
# AVX-512 flags only when the OS saves the opmask and ZMM registers as well.
# Advanced SIMD is part of every AArch64 core, native or under qemu-user.
offers() {
  case $1 in
    scalar | arm_neon) return 0 ;;
    x86_avx2) [ "$(uname -m)" = x86_64 ] && grep -qw avx2 /proc/cpuinfo ;;
    x86_avx512)
      [ "$(uname -m)" = x86_64 ] || return 1
      local flag flags
      flags=$(grep -m1 '^flags' /proc/cpuinfo)
      for flag in avx512f avx512bw avx512vl avx512vbmi; do
        grep -qw "$flag" <<<"$flags" || return 1
      done
      ;;
    *) return 1 ;;
  esac
}

registered=$(ctest --test-dir "$build" -N)
status=0
summary=()
for level in scalar x86_avx2 x86_avx512 arm_neon; do
  # The build holds a level when its unit tests are registered.
  grep -qE "Test +#[0-9]+: ${level}\." <<<"$registered" || continue
  passed=$(grep -cE "Test +#[0-9]+: ${level}\.[^ ]+ \.+ +Passed" "$log" || true)
  skipped=$(grep -cE "Test +#[0-9]+: ${level}\.[^ ]+ \.+\*+Skipped" "$log" || true)
  if [ "$passed" -gt 0 ]; then
    summary+=("$level ran ($passed passed, $skipped skipped)")
  elif offers "$level"; then
    summary+=("$level DID NOT RUN although this machine offers it ($skipped skipped)")
    status=1
  else
    summary+=("$level not offered by this machine ($skipped skipped)")
  fi
done
echo "kernel levels in $build: $(IFS=';'; echo "${summary[*]}" | sed 's/;/; /g')"
exit "$status"
