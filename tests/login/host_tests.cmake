# Tests of the two-factor probe and the relay-connection check.
find_package(Threads REQUIRED)
foreach(t 2fa hopline)
  add_executable(test_${t} ${CMAKE_CURRENT_LIST_DIR}/test_${t}.cpp)
  target_link_libraries(test_${t} PRIVATE orvo-pam-login orvo-host orvo-test-support
    GTest::gtest Threads::Threads)
  target_include_directories(test_${t} PRIVATE ${PROJECT_SOURCE_DIR}/login
    ${ORVO_HOPLINE_SETTINGS_DIR})
endforeach()
add_test(NAME login_2fa COMMAND test_2fa)
# The relay check's time-limit cases each wait out a limit of several
# seconds: they run as entries of their own, beside the rest.
set(slow_hopline_cases
  Hopline.SilentResolverBoundsTheQuery Hopline.QueryProgramThatOutlivesItsTime
  Hopline.SlowRegionLookupsAddNothing Hopline.RebuildThatRunsOutOfTime)
list(JOIN slow_hopline_cases ":" slow_filter)
add_test(NAME login_hopline COMMAND test_hopline --gtest_filter=-${slow_filter})
foreach(case ${slow_hopline_cases})
  string(REPLACE "Hopline." "" name ${case})
  add_test(NAME login_hopline_${name} COMMAND test_hopline --gtest_filter=${case})
endforeach()
