# Responder side of the channel: key-pair file, responder handshake, key
# self-test. One binary; it enters a private mount namespace itself (root).
add_executable(test_handshake
  ${CMAKE_CURRENT_LIST_DIR}/test_handshake_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_keyfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_keyfile_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_handshake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_handshake_key_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_selftest.cpp)
target_compile_definitions(test_handshake PRIVATE
  ORVO_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(test_handshake PRIVATE orvo-pam-login orvo-test-support GTest::gtest
  PkgConfig::SODIUM)
add_test(NAME handshake_keyfile COMMAND test_handshake --gtest_filter=*KeyFile*)
add_test(NAME handshake_responder COMMAND test_handshake --gtest_filter=*Responder*:*ClientPairing*)
add_test(NAME handshake_selftest COMMAND test_handshake --gtest_filter=*SelfTest*)
