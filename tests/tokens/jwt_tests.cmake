# Tests of the JWT codec: the codec on its own, and against PyJWT and the
# published JWS examples.
foreach(t jwt jwt_interop)
  add_executable(test_${t} ${CMAKE_CURRENT_LIST_DIR}/test_${t}.cpp)
  target_link_libraries(test_${t} PRIVATE orvo-pam-login orvo-test-support
    OpenSSL::Crypto PkgConfig::JSONCPP GTest::gtest GTest::gtest_main)
  target_include_directories(test_${t} PRIVATE ${PROJECT_SOURCE_DIR}/tokens
    ${PROJECT_SOURCE_DIR}/common)
  add_test(NAME ${t} COMMAND test_${t})
endforeach()
