# Script mode, run by the tests "install" and "readme_examples" (see
# CMakeLists.txt beside it): installs the build into a scratch prefix and
# checks what was installed, then, by MODE, builds and runs the consumer
# program ("consumer") or compiles the README's examples ("readme").
cmake_minimum_required(VERSION 3.18)
string(REPLACE "," ";" SUBSYSTEMS "${SUBSYSTEMS}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    if(scratch)
      file(REMOVE_RECURSE ${scratch})
    endif()
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(RUN_OUT "${out}" PARENT_SCOPE)
endfunction()

if(ABSOLUTE_DIRS)
  # A packager's layout: absolute library and include folders, the library
  # folder outside the prefix. The library alone is built afresh for it.
  # CMake refuses install folders inside the source tree (where the build
  # tree usually is), so this one installs into a fresh folder of its own.
  if(DEFINED ENV{TMPDIR})
    set(tmp $ENV{TMPDIR})
  else()
    set(tmp /tmp)
  endif()
  run(mktemp -d ${tmp}/orvo-install.XXXXXXXX)
  string(STRIP "${RUN_OUT}" scratch)
  set(prefix ${scratch}/prefix)
  set(libdir ${scratch}/lib64)
  set(includedir ${scratch}/include)
  # lib64 is not among the folders CMake searches on Debian.
  set(find_config -DOrvoPamLogin_DIR=${libdir}/cmake/OrvoPamLogin)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=Debug -DORVO_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=${CXX}
      -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LIBDIR=${libdir}
      -DCMAKE_INSTALL_INCLUDEDIR=${includedir})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  run(${CMAKE_COMMAND} --install ${WORK_DIR}/build)
else()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  set(libdir ${prefix}/lib)
  if(EXISTS ${prefix}/lib/x86_64-linux-gnu)
    set(libdir ${prefix}/lib/x86_64-linux-gnu)
  endif()
  set(includedir ${prefix}/include)
  set(find_config -DCMAKE_PREFIX_PATH=${prefix})
endif()

# What must be there, with the SONAME and the version.
foreach(f liborvo-pam-login.so liborvo-pam-login.so.1 liborvo-host.so.1
          pkgconfig/orvo-pam-login.pc cmake/OrvoPamLogin/OrvoPamLoginConfig.cmake)
  if(NOT EXISTS ${libdir}/${f})
    message(FATAL_ERROR "not installed: ${libdir}/${f}")
  endif()
endforeach()
foreach(sub ${SUBSYSTEMS})
  if(NOT EXISTS ${includedir}/orvo-pam-login/${sub}.h)
    message(FATAL_ERROR "header not installed: ${sub}.h")
  endif()
endforeach()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined)
endif()
set(defs)
foreach(sub ${SUBSYSTEMS})
  string(TOUPPER ${sub} SUB)
  list(APPEND defs -DHAVE_${SUB}=1)
endforeach()

set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
if(MODE STREQUAL "readme")
  include(${CMAKE_CURRENT_LIST_DIR}/readme_examples.cmake)
  return()
endif()

# 1. pkg-config
run(pkg-config --cflags --libs orvo-pam-login)
string(STRIP "${RUN_OUT}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
file(GLOB consumer_srcs ${CONSUMER_DIR}/*.cpp)
run(${CXX} -std=c++17 ${sanitize_flags} ${defs} ${consumer_srcs} ${pc_flags}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/consumer-pc)
run(${WORK_DIR}/consumer-pc)
message(STATUS "pkg-config consumer: ${RUN_OUT}")

# 2. CMake package config
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build
    ${find_config} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${sanitize_flags}" "-DCONSUMER_DEFS=${defs}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
message(STATUS "CMake consumer: ${RUN_OUT}")
if(scratch)
  file(REMOVE_RECURSE ${scratch})
endif()
