# Install rules, pkg-config file and CMake package config.
include(CMakePackageConfigHelpers)

set(ORVO_PUBLIC_HEADERS)
foreach(sub ${ORVO_SUBSYSTEMS})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include/${sub}.h)
    list(APPEND ORVO_PUBLIC_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include/${sub}.h)
  endif()
endforeach()

install(TARGETS orvo-pam-login EXPORT OrvoPamLoginTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvo-pam-login)
if(TARGET orvo-host)
  install(TARGETS orvo-host EXPORT OrvoPamLoginTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${ORVO_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvo-pam-login)

install(EXPORT OrvoPamLoginTargets NAMESPACE OrvoPamLogin::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvoPamLogin)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/OrvoPamLoginConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvoPamLoginConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvoPamLogin)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvoPamLoginConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvoPamLoginConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OrvoPamLoginConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvoPamLogin)

# The pkg-config file finds its prefix from where it lies, so an installed
# tree can move. GNUInstallDirs also allows absolute library and include
# folders: those are written as they are, and the prefix is then the
# configured one (a pkg-config file outside the prefix cannot find it).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORVO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(ORVO_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(ORVO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ORVO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/orvo-pam-login.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvo-pam-login.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvo-pam-login.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
