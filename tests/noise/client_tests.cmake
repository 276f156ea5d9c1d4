# Initiator and transport cipher of the channel, against an independent
# dissononce party (tests/noise/peer_dissononce.py).
foreach(unit noise_client noise_cipher)
  add_executable(test_${unit}
    ${CMAKE_CURRENT_LIST_DIR}/test_${unit}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_noise_client_peer.cpp)
  target_link_libraries(test_${unit} PRIVATE orvo-pam-login orvo-test-support
    GTest::gtest GTest::gtest_main)
  add_test(NAME ${unit} COMMAND test_${unit})
endforeach()
