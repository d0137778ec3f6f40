# Builds for WebAssembly with Debian's Emscripten (package emscripten, with
# node-acorn for its JavaScript optimiser):
#   cmake -S . -B build/wasm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
# or scripts/build-web.sh, which also assembles the calibration page.
#
# On top of Emscripten's own toolchain file this
#  - runs the compiler and linker with NODE_PATH holding Debian's node
#    modules (the linker's optimiser needs acorn from there) and with
#    Debian's python3, so a plain `cmake --build` works from any shell;
#  - runs test programs through node with --no-experimental-fetch: node 18
#    and later have fetch(), which the generated loader then tries on the
#    .wasm file's path and fails.
# WebAssembly has no shared libraries: the library is built as a static
# archive, linked into the page's module (web/) and the digest test.
set(UNWARP_EMSCRIPTEN_ROOT /usr/share/emscripten CACHE PATH "Emscripten's installation")
set(UNWARP_NODE_MODULES /usr/share/nodejs CACHE PATH "Node modules Emscripten needs (acorn)")
if(NOT EXISTS ${UNWARP_NODE_MODULES}/acorn)
  message(FATAL_ERROR "acorn not found in ${UNWARP_NODE_MODULES}: install Debian's node-acorn")
endif()

find_program(UNWARP_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${UNWARP_NODE} --no-experimental-fetch)

# The configure step's own compiler checks, and every later build step.
set(ENV{NODE_PATH} "${UNWARP_NODE_MODULES}")
set(ENV{EMSDK_PYTHON} /usr/bin/python3)
set(UNWARP_EMSCRIPTEN_ENV ${CMAKE_COMMAND} -E env NODE_PATH=${UNWARP_NODE_MODULES}
    EMSDK_PYTHON=/usr/bin/python3)
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${UNWARP_EMSCRIPTEN_ENV})
  set(CMAKE_${lang}_LINKER_LAUNCHER ${UNWARP_EMSCRIPTEN_ENV})
endforeach()

include(${UNWARP_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
