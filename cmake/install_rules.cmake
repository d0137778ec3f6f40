# What `cmake --install` puts under the prefix: the headers, the shared
# library with its SONAME links (and libunwarp_threads, installed from
# src/threads/), a CMake package (unwarp::unwarp, unwarp::unwarp_threads)
# and the pkg-config files. The tool adds itself in tools/.
include(CMakePackageConfigHelpers)

set(UNWARP_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/unwarp)
set(UNWARP_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS unwarp EXPORT unwarpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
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

# The pkg-config files (unwarp, and unwarp_threads when the runner is built)
# are written at install time, when the prefix (--prefix) is known:
# normalised absolute paths, with libdir and includedir relative to
# ${prefix} when they lie inside it.
set(UNWARP_PC_PACKAGES unwarp)
if(TARGET unwarp_threads)
  list(APPEND UNWARP_PC_PACKAGES unwarp_threads)
endif()
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  cmake_path(NORMAL_PATH prefix)
  string(REGEX REPLACE \"(.)/$\" \"\\\\1\" prefix \"\${prefix}\")
  set(UNWARP_PC_PREFIX \"\${prefix}\")
  set(UNWARP_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(UNWARP_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(kind LIBDIR INCLUDEDIR)
    set(dir \"\${UNWARP_PC_\${kind}}\")
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY \"\${prefix}\" NORMALIZE)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" dir \"\${dir}\")
    if(kind STREQUAL LIBDIR)
      set(pc_dir \"\${dir}/pkgconfig\")
    endif()
    cmake_path(IS_PREFIX prefix \"\${dir}\" NORMALIZE inside)
    if(inside AND NOT prefix STREQUAL \"/\" AND NOT dir STREQUAL prefix)
      file(RELATIVE_PATH dir \"\${prefix}\" \"\${dir}\")
      set(dir \"\\\${prefix}/\${dir}\")
    endif()
    set(UNWARP_PC_\${kind} \"\${dir}\")
  endforeach()
  foreach(package ${UNWARP_PC_PACKAGES})
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/\${package}.pc.in\" \"${PROJECT_BINARY_DIR}/\${package}.pc\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/\${package}.pc\" DESTINATION \"\${pc_dir}\")
  endforeach()
")
