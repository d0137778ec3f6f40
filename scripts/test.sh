#!/usr/bin/env bash
# Builds and runs the whole test suite with warnings as errors: gcc, gcc with
# AddressSanitizer and UndefinedBehaviorSanitizer, gcc with the scalar kernel
# level alone, and clang with and without the sanitizers (each build runs the
# unit tests once per kernel level it holds), and cross builds for aarch64
# with gcc and clang whose tests run under qemu; the Python package's tests
# against the gcc build; then each fuzz target for a minute, the unit tests
# under valgrind memcheck, and the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
build_and_test() {
  local name=$1
  shift
  echo "=== $name ==="
  cmake -S . -B "build/$name" -G Ninja -DUNWARP_WERROR=ON "$@"
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

build_and_test gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
# The Python package, installed into a fresh venv, against the gcc build.
echo "=== python ==="
bash scripts/python-tests.sh build/gcc
build_and_test gcc-sanitize -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE=ON -DUNWARP_BUILD_BENCH=OFF
# The scalar kernel level alone, as on a platform without vector kernels.
build_and_test gcc-scalar -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DUNWARP_KERNELS=scalar \
  -DUNWARP_BUILD_BENCH=OFF
# ThreadSanitizer over the parallel extension's default runner: only the
# library, the runner and the program that shares one pool between contexts.
echo "=== gcc-tsan ==="
cmake -S . -B build/gcc-tsan -G Ninja -DUNWARP_WERROR=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE_THREAD=ON -DUNWARP_BUILD_BENCH=OFF -DUNWARP_BUILD_TOOLS=OFF
cmake --build build/gcc-tsan -j "$jobs" --target threads_shared_pool_test
TSAN_OPTIONS=halt_on_error=1 build/gcc-tsan/tests/threads_shared_pool_test
build_and_test clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
build_and_test clang-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE=ON -DUNWARP_BUILD_BENCH=OFF

# 64-bit ARM with gcc, with clang and with gcc's sanitizers: the library and
# unit tests (both kernel levels), run through qemu-user by ctest.
bash scripts/install-deps.sh g++-aarch64-linux-gnu qemu-user
build_and_test aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DUNWARP_BUILD_TOOLS=OFF
build_and_test aarch64-clang -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake \
  -DUNWARP_BUILD_TOOLS=OFF
build_and_test aarch64-sanitize -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DUNWARP_BUILD_TOOLS=OFF -DUNWARP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNWARP_SANITIZE=ON

bash scripts/fuzz.sh 60
bash scripts/valgrind.sh
bash scripts/demo.sh --build-dir build/gcc --out build/gcc/demo
