# GoogleTest for the unit tests: the installed package when it matches the
# target, otherwise (cross builds) Debian's GoogleTest sources, built here
# with the project's compiler.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(UNWARP_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH
      "GoogleTest sources, built when no GoogleTest package for the target is found")
  if(NOT EXISTS ${UNWARP_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev or set UNWARP_GTEST_SOURCE_DIR")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${UNWARP_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
endif()
