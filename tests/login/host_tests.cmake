# Tests of the two-factor probe and the relay-connection check.
find_package(Threads REQUIRED)
foreach(t 2fa hopline)
  add_executable(test_${t} ${CMAKE_CURRENT_LIST_DIR}/test_${t}.cpp)
  target_link_libraries(test_${t} PRIVATE orvo-pam-login orvo-host orvo-test-support
    GTest::gtest Threads::Threads)
  target_include_directories(test_${t} PRIVATE ${PROJECT_SOURCE_DIR}/login
    ${ORVO_HOPLINE_SETTINGS_DIR})
  add_test(NAME login_${t} COMMAND test_${t})
endforeach()
