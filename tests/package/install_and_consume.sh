#!/usr/bin/env bash
# usage: install_and_consume.sh BUILD_DIR LIBDIR CC CXX GENERATOR TOOL_INSTALLED
# Installs BUILD_DIR into a fresh prefix, checks the installed layout, and
# builds and runs the C consumer (pkg-config) and the C++ consumer
# (find_package) against it.
set -euo pipefail
build_dir=$1 libdir=$2 cc=$3 cxx=$4 generator=$5 tool_installed=$6
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for file in include/unwarp.h "$libdir/libunwarp.so.1.0.0" "$libdir/pkgconfig/unwarp.pc" \
            "$libdir/cmake/unwarp/unwarpConfig.cmake" "$libdir/cmake/unwarp/unwarpConfigVersion.cmake"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(readlink "$prefix/$libdir/libunwarp.so.1")" = libunwarp.so.1.0.0 ] ||
  fail "libunwarp.so.1 does not link to libunwarp.so.1.0.0"
[ "$(readlink "$prefix/$libdir/libunwarp.so")" = libunwarp.so.1 ] ||
  fail "libunwarp.so does not link to libunwarp.so.1"
if [ "$tool_installed" = 1 ]; then
  "$prefix/bin/unwarp" --help >/dev/null || fail "the installed tool does not run"
  # The tool's bash completion, and its man page where help2man made one.
  [ -f "$prefix/share/bash-completion/completions/unwarp" ] || fail "the completion is not installed"
  if [ -f "$build_dir/share/man/man1/unwarp.1" ]; then
    [ -f "$prefix/share/man/man1/unwarp.1" ] || fail "the man page is not installed"
  fi
fi

echo "--- C consumer through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion unwarp)" = 1.0.0 ] || fail "pkg-config reports the wrong version"
pc_libdir=$(pkg-config --variable=libdir unwarp)
# shellcheck disable=SC2046  # the flags are meant to split
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$here/consumer.c" -o "$work/consumer_c" \
  $(pkg-config --cflags --libs unwarp) -Wl,-rpath,"$pc_libdir"
"$work/consumer_c"

echo "--- C++ consumer through find_package"
cmake -S "$here/cxx_consumer" -B "$work/cxx_build" -G "$generator" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx_build" >/dev/null
"$work/cxx_build/consumer_cxx"
