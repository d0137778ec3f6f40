# Cross-compiles for 64-bit ARM Linux with Debian's aarch64-linux-gnu
# toolchain (g++-aarch64-linux-gnu). Test programs run through qemu-user,
# so ctest and test discovery work on an x86-64 host:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(UNWARP_CROSS_TRIPLE aarch64-linux-gnu)
set(UNWARP_CROSS_SYSROOT /usr/${UNWARP_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${UNWARP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UNWARP_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${UNWARP_CROSS_TRIPLE})

# Libraries and headers come from the target's tree only; programs (bash,
# readelf) from the host.
set(CMAKE_FIND_ROOT_PATH ${UNWARP_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(UNWARP_QEMU qemu-aarch64)
if(UNWARP_QEMU)
  # LeakSanitizer cannot run under qemu-user (the rest of AddressSanitizer
  # can), so sanitized builds run their tests without it.
  set(CMAKE_CROSSCOMPILING_EMULATOR env ASAN_OPTIONS=detect_leaks=0
      ${UNWARP_QEMU} -L ${UNWARP_CROSS_SYSROOT})
endif()
