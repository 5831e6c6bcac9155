# oxla_add_fuzzer(<name> SOURCES <harness.cpp...> LIBS <targets...> CORPUS <dir>)
#
# A harness is one source that defines
#     extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
# (and, when it needs set-up, extern "C" int LLVMFuzzerInitialize(int*, char***)).
# It must return 0, never abort on bad input, and leave no state behind between calls.
# Every harness has tests/support/include/oxla_testing/fuzz_harness.h: FUZZ_CHECK for the
# invariants of the code under test, and a temporary folder removed at exit.
#
# Always (g++ or clang, whenever OXLA_BUILD_TESTS is on) the harness is linked with
# cmake/fuzz/replay_main.cpp into the GoogleTest program <name>_replay, which feeds
# every file of CORPUS (a checked-in folder, one input per file) to the harness; ctest
# runs it once per file, as the test "<name>.Corpus/<file>". So every crash a fuzzing
# run found stays a regression test in the ordinary CI build.
#
# With -DOXLA_FUZZ=ON and clang, <name> is also built as a libFuzzer program
# (-fsanitize=fuzzer,address,undefined), and every library of the build gets
# coverage instrumentation (-fsanitize=fuzzer-no-link). CI's tests are built with g++ and
# never fuzz; scripts/test also builds one fuzzing program (player_amf_fuzzer) with clang and
# runs it over its corpus, so the fuzz build keeps compiling. A fuzz build has a folder of its
# own (clang 14 and libFuzzer come from scripts/install-deps):
#
#   cmake --preset fuzz     # = CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja
#                           #   -DCMAKE_BUILD_TYPE=Debug -DOXLA_FUZZ=ON -DOXLA_BUILD_TESTS=OFF
#   cmake --build --preset fuzz --target <name>
#   mkdir -p /tmp/<name>-work
#   build/fuzz/<path>/<name> -max_total_time=300 -timeout=10 /tmp/<name>-work <CORPUS>
#
# libFuzzer writes new inputs into the first folder and only reads the others. Copy the
# crash-*/timeout-* files it leaves in the current folder, once fixed, and a few
# interesting inputs (merge with -merge=1 into an empty folder to keep them few) into
# CORPUS. To replay one input without clang: build/<dir>/<path>/<name>_replay <file>...
include_guard(GLOBAL)

option(OXLA_FUZZ "Build libFuzzer targets (clang only); the corpus replay tests build always" OFF)

set(OXLA_FUZZ_ENGINE OFF)
if(OXLA_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(OXLA_FUZZ_ENGINE ON)
    # Coverage feedback for every library the harnesses reach; UB aborts so that the
    # fuzzer keeps the input that shows it.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # Sources silence GCC-only false warnings by pragma (-Wrestrict); clang does not know them.
    add_compile_options(-Wno-unknown-warning-option)
  else()
    message(WARNING "OXLA_FUZZ needs clang (CC=clang CXX=clang++): "
                    "only the corpus replay tests are built")
  endif()
endif()

set(OXLA_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz/replay_main.cpp)

function(oxla_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES OR NOT ARG_CORPUS)
    message(FATAL_ERROR "oxla_add_fuzzer(${name}): SOURCES and CORPUS are required")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
             NORMALIZE OUTPUT_VARIABLE corpus)

  if(OXLA_FUZZ_ENGINE)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} oxla_fuzz_support)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()

  if(OXLA_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${OXLA_FUZZ_REPLAY_MAIN})
    target_compile_definitions(${name}_replay PRIVATE OXLA_FUZZ_CORPUS="${corpus}")
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} oxla_fuzz_support GTest::gtest
                          Threads::Threads)
    # One ctest test per input, so a failure names its file. CONFIGURE_DEPENDS re-globs at
    # every build: an input added to the folder becomes a test without touching this file.
    file(GLOB inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${corpus}/*")
    if(NOT inputs)
      # Runs the whole (empty) folder, whose check fails: a missing corpus shows as a failed
      # test rather than as a configure error in everybody's build.
      message(WARNING "oxla_add_fuzzer(${name}): no inputs in ${corpus}")
      add_test(NAME ${name}.Corpus COMMAND ${name}_replay)
    endif()
    foreach(input IN LISTS inputs)
      cmake_path(GET input FILENAME input_name)
      add_test(NAME ${name}.Corpus/${input_name} COMMAND ${name}_replay ${input})
      set_tests_properties(${name}.Corpus/${input_name} PROPERTIES TIMEOUT 120)
    endforeach()
  endif()
endfunction()
