# Tests of the login record, the PAM login sequence and the one-shot login.
# The PAM tests run real libpam through pam_wrapper; each test binary gets a
# service folder of its own whose services "orvotest" and "webui" run the
# scripted test module (tests/pam_module) with that binary's script and
# record files, and whose "other" service denies.

find_file(ORVO_PAM_DENY_MODULE pam_deny.so
  PATHS /usr/lib/x86_64-linux-gnu/security /lib/x86_64-linux-gnu/security
        /usr/lib64/security /usr/lib/security
  NO_DEFAULT_PATH REQUIRED)

function(orvo_login_pam_test name)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  set(services ${CMAKE_CURRENT_BINARY_DIR}/${name}.pam.d)
  file(MAKE_DIRECTORY ${work})
  set(args "script=${work}/script record=${work}/record")
  foreach(service orvotest webui)
    file(GENERATE OUTPUT ${services}/${service} CONTENT
"auth     required  $<TARGET_FILE:pam_orvotest> ${args}
account  required  $<TARGET_FILE:pam_orvotest> ${args}
")
  endforeach()
  file(GENERATE OUTPUT ${services}/other CONTENT
"auth     required  ${ORVO_PAM_DENY_MODULE}
account  required  ${ORVO_PAM_DENY_MODULE}
")
  add_executable(${name} ${ARGN} ${CMAKE_CURRENT_LIST_DIR}/test_auth_pam_harness.cpp)
  target_link_libraries(${name} PRIVATE orvo-pam-login orvo-test-support orvo::pam
    GTest::gtest_main ${CMAKE_DL_LIBS})
  # The harness interposes libpam and libc calls of the library.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON CXX_VISIBILITY_PRESET default)
  add_dependencies(${name} pam_orvotest)
  add_test(NAME ${name} COMMAND ${ORVO_PAM_WRAPPER_LAUNCH}
    PAM_WRAPPER_SERVICE_DIR=${services} ORVO_TEST_PAM_WORK=${work} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()

add_executable(test_pam_conf ${CMAKE_CURRENT_LIST_DIR}/test_pam_conf.cpp)
target_link_libraries(test_pam_conf PRIVATE orvo-pam-login orvo-test-support GTest::gtest_main)
add_test(NAME test_pam_conf COMMAND test_pam_conf)

# pam_wrapper copies the service folder under /tmp before main runs: these
# binaries get their private /tmp from the launcher, before they start.
orvo_login_pam_test(test_auth_pam ${CMAKE_CURRENT_LIST_DIR}/test_auth_pam.cpp)
orvo_login_pam_test(test_oneshot ${CMAKE_CURRENT_LIST_DIR}/test_oneshot.cpp)

# The device-info accessor and the real relay check, in a private namespace.
add_executable(test_oneshot_device ${CMAKE_CURRENT_LIST_DIR}/test_oneshot_device.cpp)
target_link_libraries(test_oneshot_device PRIVATE orvo-pam-login orvo-test-support GTest::gtest)
add_test(NAME test_oneshot_device COMMAND test_oneshot_device)
set_tests_properties(test_oneshot_device PROPERTIES TIMEOUT 120)
