#!/usr/bin/env bash
# The library alone: configures as on a machine with nothing but a compiler,
# CMake and Ninja (every optional dependency hidden from CMake), checks that
# each optional part is skipped with its one-line note, builds and installs
# the library, and checks that asking for a part explicitly fails loudly.
#
# usage: scripts/library-only.sh [BUILD_DIR]   (default build/library-only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/library-only}

hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DUNWARP_GTEST_SOURCE_DIR=/nonexistent
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
fail() { echo "library-only: FAIL: $*" >&2; exit 1; }

rm -rf "$build"
log=$(cmake -S . -B "$build" -G Ninja "${hidden[@]}" 2>&1) || { echo "$log"; fail "configure failed"; }
# switch: the note's start
notes=("UNWARP_BUILD_TESTS: the unit tests skipped, not found: GoogleTest"
       "UNWARP_BUILD_BENCH: the benchmarks skipped, not found: Google Benchmark"
       "UNWARP_BUILD_TOOLS: the tool and the demo skipped, not found: libpng (libpng-dev), nlohmann-json"
       "UNWARP_INSTALL_PYTHON: the Python package skipped, not found: Python 3")
for entry in "${notes[@]}"; do
  switch=${entry%%: *} note=${entry#*: }
  grep -q -- "-- libunwarp: $note.*(-D$switch=ON to require)" <<<"$log" ||
    { echo "$log"; fail "no note for $switch"; }
done

cmake --build "$build" -j "$(nproc)" >/dev/null
cmake --install "$build" --prefix "$build/prefix" >/dev/null
# The parallel extension's headers and its runner's library need nothing either.
for file in include/unwarp.h lib/libunwarp.so.1 lib/pkgconfig/unwarp.pc include/unwarp_parallel.h \
            include/unwarp_threads.h lib/libunwarp_threads.so.1 lib/pkgconfig/unwarp_threads.pc; do
  [ -e "$build/prefix/$file" ] || fail "$file not installed"
done
for file in bin/unwarp bin/unwarp-calibrate; do
  [ ! -e "$build/prefix/$file" ] || fail "$file installed though its part was skipped"
done

# An absolute library directory outside the prefix: the pkg-config file
# names it as it is, and the rest relative to the normalised prefix.
prefix=$PWD/$build/./other-prefix/
libdir=$PWD/$build/libdir-elsewhere
cmake -S . -B "$build" -DCMAKE_INSTALL_LIBDIR="$libdir/" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=("prefix=$PWD/$build/other-prefix" "libdir=$libdir" 'includedir=${prefix}/include')
for line in "${expected[@]}"; do
  grep -qxF "$line" "$libdir/pkgconfig/unwarp.pc" ||
    fail "unwarp.pc lacks '$line': $(head -n 3 "$libdir/pkgconfig/unwarp.pc" | tr '\n' ' ')"
done

# Asked for explicitly, a part whose dependencies are missing stops the configure.
for entry in "UNWARP_BUILD_TESTS:GoogleTest (libgtest-dev)" "UNWARP_BUILD_BENCH:Google Benchmark" \
             "UNWARP_BUILD_TOOLS:libpng (libpng-dev)" "UNWARP_INSTALL_PYTHON:Python 3 with numpy"; do
  switch=${entry%%:*} missing=${entry#*:}
  if log=$(cmake -S . -B "$build-$switch" -G Ninja "${hidden[@]}" "-D$switch=ON" 2>&1); then
    fail "-D$switch=ON configured without its dependencies"
  fi
  # The message may be wrapped over lines.
  tr -s ' \n' ' ' <<<"$log" | grep -qF "$switch=ON: " ||
    { echo "$log"; fail "-D$switch=ON failed without saying why"; }
  tr -s ' \n' ' ' <<<"$log" | grep -qF "$missing" ||
    { echo "$log"; fail "-D$switch=ON does not name $missing"; }
  rm -rf "$build-$switch"
done
# GoogleTest alone missing, everything else there (the tool, the GStreamer
# element where its packages are): the configure goes on, the tests of
# every part skipped with the unit tests' note.
if ! log=$(cmake -S . -B "$build-no-gtest" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
             -DUNWARP_GTEST_SOURCE_DIR=/nonexistent 2>&1); then
  echo "$log"
  fail "the configure stops when only GoogleTest is missing"
fi
grep -q -- "-- libunwarp: the unit tests skipped, not found: GoogleTest" <<<"$log" ||
  { echo "$log"; fail "no note for the skipped tests without GoogleTest"; }
rm -rf "$build-no-gtest"
echo "library-only: the library built alone; tests, benchmarks, tool and Python package skipped with a note each"
