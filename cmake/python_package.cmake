# `cmake --install` also installs the Python package `unwarp` (pure Python,
# ctypes), with a note of where the installed library lies relative to it,
# so the installed package loads the installed library.
option(UNWARP_INSTALL_PYTHON "Install the Python package unwarp" ON)
set(UNWARP_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
  "Directory (relative to the prefix, or absolute) for the Python package unwarp")
if(NOT UNWARP_INSTALL_PYTHON)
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
  set(library \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:unwarp>\")
  cmake_path(ABSOLUTE_PATH package_dir BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
  cmake_path(ABSOLUTE_PATH library BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
  file(RELATIVE_PATH relative \"\${package_dir}\" \"\${library}\")
  set(note \"${PROJECT_BINARY_DIR}/python/_install_location.py\")
  file(WRITE \"\${note}\" \"# Written by cmake --install: the installed library, relative to this package.\\nLIBRARY = \\\"\${relative}\\\"\\n\")
  file(INSTALL \"\${note}\" DESTINATION \"\${package_dir}\")
")
