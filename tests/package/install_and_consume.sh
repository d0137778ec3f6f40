#!/usr/bin/env bash
# usage: install_and_consume.sh BUILD_DIR LIBDIR CC CXX GENERATOR TOOL_INSTALLED PYTHON_INSTALLED
# Installs BUILD_DIR into a fresh prefix, checks the installed layout, and
# builds and runs the C consumer (pkg-config) and the C++ consumer
# (find_package) against it.
set -euo pipefail
build_dir=$1 libdir=$2 cc=$3 cxx=$4 generator=$5 tool_installed=$6 python_installed=$7
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# A prefix spelt with a trailing slash and a "./": the installed files
# must still name normalised paths.
cmake --install "$build_dir" --prefix "$work/./prefix/" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
# The version as the header states it.
header=$here/../../include/unwarp.h
version=$(for part in MAJOR MINOR PATCH; do
            sed -n "s/^#define UNWARP_VERSION_$part \([0-9]*\)$/\1/p" "$header"
          done | paste -sd.)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in $header"
for file in include/unwarp.h "$libdir/libunwarp.so.$version" "$libdir/pkgconfig/unwarp.pc" \
            "$libdir/cmake/unwarp/unwarpConfig.cmake" "$libdir/cmake/unwarp/unwarpConfigVersion.cmake"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(readlink "$prefix/$libdir/libunwarp.so.1")" = "libunwarp.so.$version" ] ||
  fail "libunwarp.so.1 does not link to libunwarp.so.$version"
[ "$(readlink "$prefix/$libdir/libunwarp.so")" = libunwarp.so.1 ] ||
  fail "libunwarp.so does not link to libunwarp.so.1"
[ -f "$prefix/share/doc/unwarp/LICENSE" ] || fail "LICENSE is not installed"
[ -f "$prefix/include/unwarp_parallel.h" ] || fail "include/unwarp_parallel.h is not installed"
# The parallel extension's default runner, where the build made it.
threads_built=0
if [ -n "$(find "$build_dir" -maxdepth 3 -name 'libunwarp_threads.so*' -print -quit)" ]; then
  threads_built=1
  for file in include/unwarp_threads.h "$libdir/libunwarp_threads.so.$version" \
              "$libdir/pkgconfig/unwarp_threads.pc"; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  [ "$(readlink "$prefix/$libdir/libunwarp_threads.so")" = libunwarp_threads.so.1 ] ||
    fail "libunwarp_threads.so does not link to libunwarp_threads.so.1"
fi
if [ "$tool_installed" = 1 ]; then
  "$prefix/bin/unwarp" --help >/dev/null || fail "the installed tool does not run"
  # The tool's bash completion and its man page.
  [ -f "$prefix/share/bash-completion/completions/unwarp" ] || fail "the completion is not installed"
  [ -f "$prefix/share/man/man1/unwarp.1" ] || fail "the man page is not installed"
fi
if [ "$python_installed" = 1 ]; then
  "$prefix/bin/unwarp-calibrate" --help | grep -q '^usage: unwarp-calibrate' ||
    fail "the installed unwarp-calibrate does not run"
  [ -f "$prefix/share/man/man1/unwarp-calibrate.1" ] || fail "unwarp-calibrate's man page is not installed"
fi

echo "--- C consumer through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion unwarp)" = "$version" ] ||
  fail "pkg-config reports $(pkg-config --modversion unwarp), the header $version"
pc_libdir=$(pkg-config --variable=libdir unwarp)
[ "$pc_libdir" = "$prefix/$libdir" ] || fail "pkg-config's libdir is $pc_libdir, not $prefix/$libdir"
[ "$(pkg-config --variable=includedir unwarp)" = "$prefix/include" ] ||
  fail "pkg-config's includedir is not $prefix/include"
for flag in $(pkg-config --cflags --libs unwarp); do
  case $flag in
    *//* | */./* | */../* | */. | */..) fail "pkg-config gives an unnormalised path: $flag" ;;
  esac
done
# shellcheck disable=SC2046  # the flags are meant to split
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$here/consumer.c" -o "$work/consumer_c" \
  $(pkg-config --cflags --libs unwarp) -Wl,-rpath,"$pc_libdir"
"$work/consumer_c"

if [ "$threads_built" = 1 ]; then
  echo "--- parallel C consumer through pkg-config (unwarp_threads)"
  pkg-config --libs unwarp_threads | grep -q -- '-lunwarp_threads' || fail "unwarp_threads.pc lacks -lunwarp_threads"
  pkg-config --libs unwarp_threads | grep -q -- '-lunwarp\b' || fail "unwarp_threads.pc does not pull in unwarp"
  cat >"$work/parallel.c" <<'C_PROGRAM'
#include <stdio.h>
#include <unwarp.h>
#include <unwarp_parallel.h>
#include <unwarp_threads.h>
int main(void) {
    void* ctx = NULL;
    unwarp_threads* pool = NULL;
    int32_t status = unwarp_threads_create(&pool, 2);
    if (status == UNWARP_OK) status = unwarp_init(&ctx);
    if (status == UNWARP_OK) status = unwarp_size_target(ctx, 64, 48);
    if (status == UNWARP_OK) status = unwarp_update_parallel(ctx, unwarp_threads_run, pool, 2);
    unwarp_free(ctx);
    unwarp_threads_free(pool);
    printf("parallel consumer: status %d\n", (int)status);
    return status == UNWARP_OK ? 0 : 1;
}
C_PROGRAM
  # shellcheck disable=SC2046  # the flags are meant to split
  "$cc" -Wall -Wextra -Werror "$work/parallel.c" $(pkg-config --cflags --libs unwarp_threads) \
    -Wl,-rpath,"$prefix/$libdir" -o "$work/consumer_parallel"
  "$work/consumer_parallel"
fi

echo "--- C++ consumer through find_package"
cmake -S "$here/cxx_consumer" -B "$work/cxx_build" -G "$generator" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx_build" >/dev/null
"$work/cxx_build/consumer_cxx"
