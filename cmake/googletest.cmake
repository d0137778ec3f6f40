# GoogleTest for the unit tests: the installed package when it matches the
# target, otherwise (cross builds) Debian's GoogleTest sources, built here
# with the project's compiler. Sets UNWARP_GTEST_FOUND.
find_package(GTest QUIET)
set(UNWARP_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH
    "GoogleTest sources, built when no GoogleTest package for the target is found")
if(GTest_FOUND)
  set(UNWARP_GTEST_FOUND TRUE)
elseif(EXISTS ${UNWARP_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(UNWARP_GTEST_FOUND TRUE)
else()
  set(UNWARP_GTEST_FOUND FALSE)
endif()

# Called once the tests are to be built.
macro(unwarp_add_googletest)
  if(NOT GTest_FOUND)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${UNWARP_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
endmacro()
