# Arbitrary message 1 for the IK and KK responders. It runs in a private
# mount namespace (root), so the host key-pair file is never touched; that
# namespace puts fresh layers over /usr, /var, /etc and /run (/tmp stays
# the host's).
orvo_add_fuzzer(fuzz_responder SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_responder.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/private_ns.cpp)
target_include_directories(fuzz_responder PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_responder PRIVATE PkgConfig::SODIUM)

# Arbitrary content of the key-pair file for its two readers (the
# self-testing GetOrCreateKeys and the IK responder), at the real path in
# the same kind of private namespace.
orvo_add_fuzzer(fuzz_keypair_file QUIET_SYSLOG SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_keypair_file.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/private_ns.cpp)
target_include_directories(fuzz_keypair_file PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_keypair_file PRIVATE PkgConfig::SODIUM)
