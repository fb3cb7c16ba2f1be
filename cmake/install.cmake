# Install rules: the shared object with its version links, the public
# headers, a CMake package (softedge::softedge) and a pkg-config file. The
# library's own dependencies (SuperLU, OpenMP, Highway) are linked privately
# and no public header names them, so a consumer needs none of them: the
# shared object carries them as its own DT_NEEDED entries.
include(CMakePackageConfigHelpers)

set(SOFTEDGE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/softedge" CACHE STRING
  "Where the CMake package files are installed, relative to the prefix")
mark_as_advanced(SOFTEDGE_INSTALL_CMAKEDIR)

install(TARGETS softedge EXPORT softedge-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/softedge.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/softedge DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT softedge-targets NAMESPACE softedge:: DESTINATION ${SOFTEDGE_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/softedge-config.cmake.in
  ${PROJECT_BINARY_DIR}/softedge-config.cmake
  INSTALL_DESTINATION ${SOFTEDGE_INSTALL_CMAKEDIR})
# The shared object's SONAME changes with the major version, so only the
# same major version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/softedge-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/softedge-config.cmake ${PROJECT_BINARY_DIR}/softedge-config-version.cmake
  DESTINATION ${SOFTEDGE_INSTALL_CMAKEDIR})

# pkg-config: the paths are taken relative to the .pc file itself, so the
# installed tree works from whatever prefix `cmake --install --prefix` chose.
# Libs.private lists the dependencies for completeness only: there is no
# static library, and a consumer links with -lsoftedge alone.
set(SOFTEDGE_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(SOFTEDGE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SOFTEDGE_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(SOFTEDGE_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH SOFTEDGE_PC_UP "/root/${SOFTEDGE_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" SOFTEDGE_PC_UP "${SOFTEDGE_PC_UP}")
  set(SOFTEDGE_PC_PREFIX "\${pcfiledir}/${SOFTEDGE_PC_UP}")
  set(SOFTEDGE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(SOFTEDGE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/softedge.pc.in ${PROJECT_BINARY_DIR}/softedge.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/softedge.pc DESTINATION ${SOFTEDGE_PC_DIR})
