# oxla_add_gtest(<name> [SERIAL] [DISPLAY] [THREADED] SOURCES <files...> LIBS <targets...>)
# SERIAL: the program's tests start programs on a display and wait on them; ctest runs them with
# no other test beside it and gives each ten minutes, so a machine busy with the rest of the
# suite does not outlast their waits.
# DISPLAY: the program's tests start an X server, the web engine (its web and network processes)
# or programs of their own beside the test process: ctest counts the program as two processors
# (PROCESSORS), so `ctest -j $(nproc)` on 2 cores runs it with nothing beside it and on 8 cores
# at most four such programs at once, instead of one a core.
# THREADED: the program's tests drive several threads; it carries the ctest label "threaded" and
# belongs to the target oxla_threaded_tests, which scripts/test builds and runs again under
# ThreadSanitizer (the tsan preset).
# Builds one GoogleTest program and registers it with ctest.
#
# By default the whole program is one ctest test that runs every test of the program in one
# process, in the shuffled order of OXLA_TEST_SHUFFLE_SEED (a fixed seed, so a run can be
# repeated; scripts/test-programs tries others): tests must not depend on each other through
# process-wide state, and the suite does not pay a process start (and the sanitizers' start-up)
# for each test.
# OXLA_TEST_EACH_IN_PROCESS=ON registers each test on its own instead, in a process of its own,
# which is handy to run one test under ctest or to tell an order fault from a test's own fault.
include(GoogleTest)

option(OXLA_TEST_EACH_IN_PROCESS "Register each test in a process of its own with ctest" OFF)
set(OXLA_TEST_SHUFFLE_SEED 1 CACHE STRING "The seed of the order ctest runs each program's tests in")

# Programs some of whose tests still depend on running alone (state one test leaves behind
# changes another): ctest runs each of their tests in a process of its own until they pass whole
# and shuffled under scripts/test-programs. Take a program off once it does; add none.
set(OXLA_TESTS_NOT_YET_INDEPENDENT
    # Each test starts programs of its own on a display: one process a test lets ctest run them
    # side by side.
    oxla_form_xvfb_tests oxla_form_road_xvfb_tests oxla_form_windows_xvfb_tests)

# Programs that still end with a thread of this build's running after their last test: the check
# at the end (tests/support/no_threads_at_exit.cpp) only names the thread for them instead of
# failing the run (OXLA_TEST_THREADS_AT_EXIT=name). Each with the reason; add none.
set(OXLA_TESTS_KEEPING_THREADS_AT_EXIT)

function(oxla_add_gtest name)
  if(NOT OXLA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL;DISPLAY;THREADED" "" "SOURCES;LIBS" ${ARGN})
  # ctest's time-outs are hang guards: a test's own waits end at oxla_testing::kDefaultWaitBound
  # (120 s) with a message first.
  set(timeout 300)
  set(serial FALSE)
  set(processors 1)
  if(ARG_SERIAL)
    set(timeout 600)
    set(serial TRUE)
  endif()
  if(ARG_DISPLAY)
    set(processors 2)
  endif()
  set(labels ${name})
  if(ARG_THREADED)
    list(APPEND labels threaded)
    set_property(GLOBAL APPEND PROPERTY OXLA_THREADED_TESTS ${name})
  endif()
  # Each program also gets a configuration folder of its own (tests/support/private_config_home.cpp),
  # fails when a thread of its own still runs after its last test
  # (tests/support/no_threads_at_exit.cpp), and runs with the sanitizer options every program
  # needs (tests/support/sanitizer_options.cpp).
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/private_config_home.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/no_threads_at_exit.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  # The thread check tells the threads of this build's code (the program and the libraries built
  # beside it) from the system libraries' by where they are made.
  # It also runs the stops of the threads that owners keep for the process
  # (compat/processend), which the owners find by the exported name.
  target_compile_definitions(${name} PRIVATE OXLA_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE compat_processend ${CMAKE_DL_LIBS})
  target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=oxla_process_end_add_stop)
  # Every test program has the shared test helpers (tests/support: temporary folder, bounded
  # waits), so that no folder keeps a copy of its own.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} oxla_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  # The calling folder's test area (testing/, or src/testing/ where the sources sit under src/):
  # reachable from every test program of the folder and from no production target. A test area
  # that other folders' tests share also has an INTERFACE library of its own.
  foreach(area testing src/testing)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${area})
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${area})
    endif()
  endforeach()
  set(environment "")
  if(name IN_LIST OXLA_TESTS_KEEPING_THREADS_AT_EXIT)
    set(environment OXLA_TEST_THREADS_AT_EXIT=name)
  endif()
  if(OXLA_TEST_EACH_IN_PROCESS OR name IN_LIST OXLA_TESTS_NOT_YET_INDEPENDENT)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${timeout} RUN_SERIAL ${serial} LABELS "${labels}"
                                    PROCESSORS ${processors} ENVIRONMENT "${environment}")
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_shuffle
                                             --gtest_random_seed=${OXLA_TEST_SHUFFLE_SEED})
    # A whole program: player_window_xvfb_tests took 643 s on 2 cores beside six busy loops
    # with the rest of the machine at load 45 (21 s idle); the time-out is a hang guard above it.
    set(whole 900)
    if(ARG_SERIAL OR ARG_DISPLAY)
      set(whole 1800)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${whole} RUN_SERIAL ${serial} LABELS "${labels}"
                                            PROCESSORS ${processors} ENVIRONMENT "${environment}")
  endif()
endfunction()

# oxla_add_threaded_tests_target(): the target oxla_threaded_tests, which builds every program
# marked THREADED. Called once, after every folder has added its programs.
function(oxla_add_threaded_tests_target)
  if(NOT OXLA_BUILD_TESTS)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY OXLA_THREADED_TESTS)
  add_custom_target(oxla_threaded_tests DEPENDS ${programs})
endfunction()


# oxla_test_python(<var>): the Python interpreter test programs run their judges with: the
# interpreter's own path, not a version manager's shim in front of it (a shell script that costs
# most of a second a run, and some tests poll a judge); the found interpreter when that fails.
function(oxla_test_python var)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE real OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE found)
  if(NOT found EQUAL 0 OR NOT EXISTS "${real}")
    set(real ${Python3_EXECUTABLE})
  endif()
  set(${var} ${real} PARENT_SCOPE)
endfunction()
