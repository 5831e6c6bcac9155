# oxla_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest program and registers each of its tests with ctest, so
# that every test runs in a process of its own (process-wide state such as the
# log object or the configuration folder never leaks from one test to another).
include(GoogleTest)

function(oxla_add_gtest name)
  if(NOT OXLA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every test program has the shared test helpers (tests/support: temporary folder, bounded
  # waits), so that no folder keeps a copy of its own.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} oxla_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()
