# The relay-connection check on arbitrary cache content, region lookup output
# and server name. Runs in private mount and network namespaces, as root.
orvo_add_fuzzer(fuzz_hopline SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_hopline.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/private_ns.cpp)
target_include_directories(fuzz_hopline PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_hopline PRIVATE orvo-host)
