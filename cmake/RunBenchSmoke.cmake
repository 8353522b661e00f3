# Runs a benchmark program with a tiny minimum time per case (the smoke test
# of zerva_bench_smoke_tests): fails on a crash, a non-zero exit or a case
# that reported an error.
#   cmake -DBENCH=program -DOUT=result.json -P RunBenchSmoke.cmake
get_filename_component(_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
file(REMOVE "${OUT}")
# A benchmark keeps its set-up data for the whole process; the leak check at
# exit would only report that.
if("$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
else()
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
endif()
# Programs whose cases take long at full size run smaller ones when this is set.
set(ENV{ZERVA_BENCH_SMOKE} 1)
execute_process(COMMAND "${BENCH}" --benchmark_min_time=0.001 "--benchmark_out=${OUT}" --benchmark_out_format=json
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BENCH} ended with ${rc}")
endif()
if(NOT EXISTS "${OUT}")
  message(FATAL_ERROR "${BENCH} wrote no results")
endif()
file(READ "${OUT}" json)
if(json MATCHES "\"error_occurred\": *true")
  string(REGEX MATCHALL "\"error_message\": *\"[^\"]*\"" errors "${json}")
  message(FATAL_ERROR "${BENCH}: cases failed: ${errors}")
endif()
