# The aarch64 cross build with clang instead of gcc: clang targets
# aarch64-linux-gnu and uses the libraries and linker of Debian's gcc cross
# toolchain (g++-aarch64-linux-gnu).
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${UNWARP_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${UNWARP_CROSS_TRIPLE})
