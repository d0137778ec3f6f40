# `cmake --install` also installs the Python package `unwarp` (pure Python,
# ctypes), with a note of where the installed library lies relative to it,
# so the installed package loads the installed library, and the
# `unwarp-calibrate` command in bin/, which runs that package with the
# Python 3 found here: Debian's /usr/bin/python3, whose dist-packages layout
# this follows, when it exists (-DPython3_EXECUTABLE=... chooses another).
unwarp_optional_part(UNWARP_INSTALL_PYTHON "Install the Python package unwarp and unwarp-calibrate (needs Python 3)")
set(UNWARP_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
  "Directory (relative to the prefix, or absolute) for the Python package unwarp")
set(UNWARP_PYTHON_WITH_NUMPY FALSE)
if(UNWARP_INSTALL_PYTHON)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 QUIET COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy"
                    RESULT_VARIABLE numpy_missing OUTPUT_QUIET ERROR_QUIET)
    if(numpy_missing EQUAL 0)
      set(UNWARP_PYTHON_WITH_NUMPY TRUE)
    endif()
  endif()
endif()
unwarp_decide_part(UNWARP_INSTALL_PYTHON "the Python package"
  UNWARP_PYTHON_WITH_NUMPY "Python 3 with numpy (python3-numpy)")
# The package loads the shared library; without one (WebAssembly) it has
# nothing to load.
get_target_property(UNWARP_LIBRARY_TYPE unwarp TYPE)
if(NOT UNWARP_WITH_PYTHON OR NOT UNWARP_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  return()
endif()

set(UNWARP_PYTHON_PACKAGE_DIR ${UNWARP_INSTALL_PYTHONDIR}/unwarp)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/unwarp/
  DESTINATION ${UNWARP_PYTHON_PACKAGE_DIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
  PATTERN "__pycache__" EXCLUDE)

# Written at install time: only then is the prefix (--prefix) known.
install(CODE "
  set(package_dir \"${UNWARP_PYTHON_PACKAGE_DIR}\")
  set(python_dir \"${UNWARP_INSTALL_PYTHONDIR}\")
  set(bin_dir \"${CMAKE_INSTALL_BINDIR}\")
  set(library \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:unwarp>\")
  get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  foreach(path package_dir python_dir bin_dir library)
    cmake_path(ABSOLUTE_PATH \${path} BASE_DIRECTORY \"\${prefix}\" NORMALIZE)
  endforeach()
  file(RELATIVE_PATH relative \"\${package_dir}\" \"\${library}\")
  set(note \"${PROJECT_BINARY_DIR}/python/_install_location.py\")
  file(WRITE \"\${note}\" \"# Written by cmake --install: the installed library, relative to this package.\\nLIBRARY = \\\"\${relative}\\\"\\n\")
  file(INSTALL \"\${note}\" DESTINATION \"\${package_dir}\")

  file(RELATIVE_PATH python_from_bin \"\${bin_dir}\" \"\${python_dir}\")
  set(launcher \"${PROJECT_BINARY_DIR}/python/unwarp-calibrate\")
  file(WRITE \"\${launcher}\" \"#!${Python3_EXECUTABLE}
# unwarp-calibrate, installed by cmake --install: runs the package installed with it.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), \\\"\${python_from_bin}\\\"))
from unwarp.calibrate_cli import main

sys.exit(main())
\")
  file(INSTALL \"\${launcher}\" DESTINATION \"\${bin_dir}\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
")

# The man page of unwarp-calibrate, written from its argument parser at
# build time (-B: no __pycache__ in the checkout).
set(UNWARP_CALIBRATE_MAN_PAGE ${PROJECT_BINARY_DIR}/share/man/man1/unwarp-calibrate.1)
add_custom_command(OUTPUT ${UNWARP_CALIBRATE_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/man/man1
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/python
    ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/python/man_page.py > ${UNWARP_CALIBRATE_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/python/man_page.py ${PROJECT_SOURCE_DIR}/python/unwarp/calibrate_cli.py
  COMMENT "Writing the unwarp-calibrate man page")
add_custom_target(unwarp_calibrate_man_page ALL DEPENDS ${UNWARP_CALIBRATE_MAN_PAGE})
install(FILES ${UNWARP_CALIBRATE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
