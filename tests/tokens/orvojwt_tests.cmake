# Tests of base64url text, random strings, session tokens and sealed objects.
foreach(t base64 sealed session)
  add_executable(orvojwt_test_${t} ${CMAKE_CURRENT_LIST_DIR}/test_${t}.cpp)
  target_link_libraries(orvojwt_test_${t} PRIVATE orvo-pam-login orvo-test-support
    PkgConfig::SODIUM PkgConfig::JSONCPP GTest::gtest)
  add_test(NAME orvojwt_${t} COMMAND orvojwt_test_${t})
endforeach()
# The session tests bring their own main: they enter a private mount namespace
# before GoogleTest starts.
target_link_libraries(orvojwt_test_base64 PRIVATE GTest::gtest_main)
target_link_libraries(orvojwt_test_sealed PRIVATE GTest::gtest_main)
# The session tests' own fsync stands in front of libc's (dlsym finds the
# real one).
target_link_libraries(orvojwt_test_session PRIVATE ${CMAKE_DL_LIBS})
