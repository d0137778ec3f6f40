# What `cmake --install` puts under the prefix: the header, the shared
# library with its SONAME links, a CMake package (unwarp::unwarp) and a
# pkg-config file. The tool adds itself in tools/.
include(CMakePackageConfigHelpers)

set(UNWARP_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/unwarp)
set(UNWARP_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS unwarp EXPORT unwarpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT unwarpTargets
  NAMESPACE unwarp::
  DESTINATION ${UNWARP_CMAKE_PACKAGE_DIR})

configure_package_config_file(cmake/unwarpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/unwarpConfig.cmake
  INSTALL_DESTINATION ${UNWARP_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/unwarpConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/unwarpConfig.cmake
  ${PROJECT_BINARY_DIR}/unwarpConfigVersion.cmake
  DESTINATION ${UNWARP_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own location, so installing
# with `cmake --install --prefix` elsewhere still gives correct paths.
# Directories given as absolute paths are written as they are.
file(RELATIVE_PATH UNWARP_PC_PREFIX_FROM_PCDIR /${UNWARP_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" UNWARP_PC_PREFIX_FROM_PCDIR "${UNWARP_PC_PREFIX_FROM_PCDIR}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(UNWARP_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(UNWARP_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(cmake/unwarp.pc.in ${PROJECT_BINARY_DIR}/unwarp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/unwarp.pc DESTINATION ${UNWARP_PKGCONFIG_DIR})
