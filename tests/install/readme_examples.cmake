# Included by install_test.cmake (MODE readme) once the library is installed
# in ${prefix}: every C++ example of the README (a ```cpp block) is a whole
# translation unit, so each is compiled as it stands with -Wall -Wextra
# -Werror against the installed headers, and one with a main is linked
# against the installed library too. An example whose header belongs to a
# subsystem left out of the build is skipped.

run(pkg-config --cflags orvo-pam-login)
string(STRIP "${RUN_OUT}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run(pkg-config --libs orvo-pam-login)
string(STRIP "${RUN_OUT}" libs)
separate_arguments(libs UNIX_COMMAND "${libs}")

file(READ ${README} text)
set(fence_open "```cpp\n")
set(fence_close "\n```")
string(LENGTH "${fence_open}" open_len)
set(index 0)
set(compiled 0)
while(TRUE)
  string(FIND "${text}" "${fence_open}" at)
  if(at LESS 0)
    break()
  endif()
  math(EXPR at "${at} + ${open_len}")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "${fence_close}" end)
  if(end LESS 0)
    message(FATAL_ERROR "README: example ${index} has no closing fence")
  endif()
  string(SUBSTRING "${text}" 0 ${end} example)
  string(SUBSTRING "${text}" ${end} -1 text)
  math(EXPR index "${index} + 1")

  string(REGEX MATCH "#include <(login|tokens|noise|keystore)\\.h>" header "${example}")
  if(header AND NOT CMAKE_MATCH_1 IN_LIST SUBSYSTEMS)
    message(STATUS "README example ${index}: ${CMAKE_MATCH_1} is not built, skipped")
    continue()
  endif()
  set(src ${WORK_DIR}/readme-${index}.cpp)
  file(WRITE ${src} "${example}\n")
  run(${CXX} -std=c++17 -Wall -Wextra -Werror ${sanitize_flags} ${cflags}
      -c ${src} -o ${WORK_DIR}/readme-${index}.o)
  if(example MATCHES "\nint main\\(")
    run(${CXX} ${sanitize_flags} ${WORK_DIR}/readme-${index}.o ${libs}
        -Wl,-rpath,${libdir} -o ${WORK_DIR}/readme-${index})
    message(STATUS "README example ${index}: compiled and linked")
  else()
    message(STATUS "README example ${index}: compiled")
  endif()
  math(EXPR compiled "${compiled} + 1")
endwhile()
if(compiled EQUAL 0)
  message(FATAL_ERROR "README: no C++ example was compiled (${index} found)")
endif()
