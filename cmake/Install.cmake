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

file(RELATIVE_PATH ORVO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVO_PC_TO_PREFIX "${ORVO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/orvo-pam-login.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvo-pam-login.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvo-pam-login.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
