# Helpers that keep the per-folder CMake files short.

# zerva_library(NAME SOURCES... [DEPS targets...])
# One library per folder; DEPS are linked PUBLIC so that users see them.
function(zerva_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC zerva_options ${ARG_DEPS})
endfunction()

# Test code is thin glue over the optimised libraries: it builds at -O0 and
# shares one precompiled GoogleTest header, which roughly halves the time the
# test sources take to build (most of it went to parsing gtest and optimising
# its macro expansions).
function(_zerva_test_build_options name)
  if(NOT TARGET zerva_test_pch)
    add_library(zerva_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/TestPch.cpp)
    target_link_libraries(zerva_test_pch PRIVATE zerva_options GTest::gtest)
    target_compile_options(zerva_test_pch PRIVATE -O0)
    target_precompile_headers(zerva_test_pch PRIVATE
      <gtest/gtest.h> <functional> <map> <memory> <string> <vector>)
  endif()
  target_compile_options(${name} PRIVATE -O0)
  target_precompile_headers(${name} REUSE_FROM zerva_test_pch)
  # The sources of one test binary build as one unit: the engine headers they
  # share are parsed once, not once per file. Test files therefore keep their
  # helpers apart by name, even in anonymous namespaces.
  if(ZERVA_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# zerva_test(NAME SOURCES... LIBS... [LABELS ...] [TIMEOUT SECONDS] [PER_CASE])
# A GoogleTest binary; every test case becomes one ctest entry. Under the
# sanitizers the binary runs whole as one entry instead: there each process
# pays the runtime's start and the leak check at exit, which took more time
# than most cases. PER_CASE keeps one process per case there too, for
# binaries whose cases assume a fresh process.
# Label "slow" keeps a test out of the default run; "threads" puts it in the
# ThreadSanitizer run of CI. A test that needs a display sets
# CMAKE_CROSSCOMPILING_EMULATOR (for example to xvfb-run -a) before this call.
function(zerva_test name)
  cmake_parse_arguments(ARG "PER_CASE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zerva_options ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  _zerva_test_build_options(${name})
  set(_props "")
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  # TIMEOUT: seconds for each test of the binary, over ctest's default.
  if(ARG_TIMEOUT)
    list(APPEND _props TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(_props)
    list(PREPEND _props PROPERTIES)
  endif()
  if(ZERVA_SANITIZE AND NOT ARG_PER_CASE)
    add_test(NAME ${name} COMMAND ${name})
    # TIMEOUT is per case; the whole binary gets the sum of many.
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${name}." ${_props})
  endif()
  # The ThreadSanitizer run of CI builds only these (target threaded_tests).
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZERVA_THREADED_TESTS ${name})
  endif()
endfunction()

# zerva_bench(NAME SOURCES... LIBS...)
function(zerva_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zerva_options ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zerva_fuzzer(NAME SOURCES... LIBS...)
# With FUZZ=ON a libFuzzer binary; otherwise a plain program that runs the
# target over its seed corpus (fuzz/corpus/NAME), registered as a test so the
# seeds stay green in every build.
function(zerva_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    if(NOT TARGET zerva_fuzz_replay)
      add_library(zerva_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(zerva_fuzz_replay PRIVATE zerva_options)
    endif()
    add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:zerva_fuzz_replay>)
  endif()
  target_link_libraries(${name} PRIVATE zerva_options ${ARG_LIBS})
  if(NOT FUZZ AND ZERVA_TESTS)
    add_test(NAME fuzz_seeds.${name}
      COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endfunction()

# zerva_bench_smoke_tests(DIR)
# Every benchmark program made in DIR also runs as a test (label "bench"),
# each case once for a moment, so that a crash or a case that ends in
# SkipWithError fails the suite. The figures of these runs mean nothing.
function(zerva_bench_smoke_tests dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      add_test(NAME bench.${_t}
        COMMAND ${CMAKE_COMMAND} -DBENCH=$<TARGET_FILE:${_t}> -DOUT=${CMAKE_BINARY_DIR}/bench-smoke/${_t}.json
          -P ${PROJECT_SOURCE_DIR}/cmake/RunBenchSmoke.cmake)
      set_tests_properties(bench.${_t} PROPERTIES LABELS bench)
    endif()
  endforeach()
endfunction()
