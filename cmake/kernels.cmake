# CPU kernel levels. The scalar level is always built; every other level
# has its own source list and compiler flags, applied to those files only,
# so the rest of the library stays at the baseline instruction set.
#
# UNWARP_KERNELS=auto builds every level the target processor and the
# compiler support; UNWARP_KERNELS=scalar builds the scalar level alone.
# Adding a level takes more than the unwarp_kernel_level() call below:
# docs/architecture.md lists every edit.
set(UNWARP_KERNELS auto CACHE STRING "CPU kernel levels to build: auto or scalar")
set_property(CACHE UNWARP_KERNELS PROPERTY STRINGS auto scalar)
if(NOT UNWARP_KERNELS MATCHES "^(auto|scalar)$")
  message(FATAL_ERROR "UNWARP_KERNELS must be auto or scalar, not '${UNWARP_KERNELS}'")
endif()

include(CheckCXXSourceCompiles)

set(UNWARP_KERNEL_SOURCES
  ${PROJECT_SOURCE_DIR}/src/kernels/cpu_features.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/kernel_levels.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/filter3x3.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/mosaic_interleaved.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/map_row.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/mosaic.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/normalisation.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/samplers.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/table.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/scalar/tone.cpp)
set(UNWARP_KERNEL_DEFINITIONS)
set(UNWARP_KERNEL_LEVELS scalar)
# Files of the optional levels and their flags, as pairs "file|flags".
set(UNWARP_KERNEL_FILE_FLAGS)

# unwarp_kernel_level(NAME PROCESSORS FLAGS SOURCES...): builds the level when
# the target processor matches the PROCESSORS pattern and the compiler takes
# the flags.
function(unwarp_kernel_level name processors flags)
  if(NOT UNWARP_KERNELS STREQUAL "auto" OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "${processors}")
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  check_cxx_source_compiles("int main() { return 0; }" UNWARP_COMPILER_TAKES_${name})
  if(NOT UNWARP_COMPILER_TAKES_${name})
    message(STATUS "Kernel level ${name}: the compiler does not take '${flags}', not built")
    return()
  endif()
  string(TOUPPER ${name} upper)
  set(file_flags ${UNWARP_KERNEL_FILE_FLAGS})
  foreach(source IN LISTS ARGN)
    list(APPEND file_flags "${PROJECT_SOURCE_DIR}/${source}|${flags}")
  endforeach()
  set(UNWARP_KERNEL_FILE_FLAGS ${file_flags} PARENT_SCOPE)
  set(sources ${UNWARP_KERNEL_SOURCES})
  foreach(source IN LISTS ARGN)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  set(UNWARP_KERNEL_SOURCES ${sources} PARENT_SCOPE)
  set(UNWARP_KERNEL_DEFINITIONS ${UNWARP_KERNEL_DEFINITIONS} UNWARP_KERNELS_${upper} PARENT_SCOPE)
  set(UNWARP_KERNEL_LEVELS ${UNWARP_KERNEL_LEVELS} ${name} PARENT_SCOPE)
endfunction()

# Gives the optional levels' files their flags for targets defined in the
# calling directory (source-file properties are per directory).
function(unwarp_apply_kernel_flags)
  foreach(pair IN LISTS UNWARP_KERNEL_FILE_FLAGS)
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 source)
    list(GET parts 1 flags)
    separate_arguments(flag_list UNIX_COMMAND "${flags}")
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${flag_list}")
  endforeach()
endfunction()

unwarp_kernel_level(x86_avx2 "^(x86_64|AMD64|amd64)$" "-mavx2"
  src/kernels/x86_avx2/filter3x3.cpp
  src/kernels/x86_avx2/map_row.cpp
  src/kernels/x86_avx2/mosaic.cpp
  src/kernels/x86_avx2/normalisation.cpp
  src/kernels/x86_avx2/samplers.cpp
  src/kernels/x86_avx2/table.cpp
  src/kernels/x86_avx2/tone.cpp)
# Advanced SIMD is part of the AArch64 baseline: these files need no flags.
unwarp_kernel_level(arm_neon "^(aarch64|arm64)$" ""
  src/kernels/arm_neon/filter3x3.cpp
  src/kernels/arm_neon/mosaic_interleaved.cpp
  src/kernels/arm_neon/map_row.cpp
  src/kernels/arm_neon/mosaic.cpp
  src/kernels/arm_neon/normalisation.cpp
  src/kernels/arm_neon/samplers.cpp
  src/kernels/arm_neon/table.cpp
  src/kernels/arm_neon/tone.cpp)

message(STATUS "Kernel levels: ${UNWARP_KERNEL_LEVELS}")
