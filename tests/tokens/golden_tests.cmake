# The golden file of the token codec and the session tokens: the check runs
# with the other tests; record-golden writes the file anew with the tracer
# below preloaded into the token tests.
add_library(orvo-golden-trace MODULE ${CMAKE_CURRENT_LIST_DIR}/golden_trace.cpp)
target_include_directories(orvo-golden-trace PRIVATE ${PROJECT_SOURCE_DIR}/tokens
  ${PROJECT_SOURCE_DIR}/common ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(orvo-golden-trace PRIVATE PkgConfig::JSONCPP ${CMAKE_DL_LIBS})

add_executable(orvojwt_test_golden ${CMAKE_CURRENT_LIST_DIR}/test_golden.cpp)
target_link_libraries(orvojwt_test_golden PRIVATE orvo-pam-login orvo-test-support
  OpenSSL::Crypto PkgConfig::JSONCPP GTest::gtest)
target_include_directories(orvojwt_test_golden PRIVATE ${PROJECT_SOURCE_DIR}/tokens
  ${PROJECT_SOURCE_DIR}/common ${PROJECT_SOURCE_DIR}/fuzz/tokens)
target_compile_definitions(orvojwt_test_golden PRIVATE
  ORVO_GOLDEN_FILE="${CMAKE_CURRENT_LIST_DIR}/tokens-golden.txt"
  ORVO_FUZZ_TOKENS_DIR="${PROJECT_SOURCE_DIR}/fuzz/tokens/corpus")
add_test(NAME orvojwt_golden COMMAND orvojwt_test_golden)
add_dependencies(orvojwt_test_golden orvo-golden-trace)
