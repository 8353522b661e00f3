# Runs a generator twice into fresh folders of the build tree and compares
# every committed output with both runs, byte for byte: the committed files
# must be what the tool makes now, and the tool must make the same bytes
# every time. Run by ctest as
#   cmake -DTOOL=... -DARGS="a;b" -DREF=dir -DOUT=dir [-DINCLUDE=regex] -P CheckGenerated.cmake
# where ARGS may hold <OUT> for the output folder.
cmake_minimum_required(VERSION 3.25)

foreach(run 1 2)
  set(out "${OUT}/run${run}")
  file(REMOVE_RECURSE "${out}")
  file(MAKE_DIRECTORY "${out}")
  string(REPLACE "<OUT>" "${out}" args "${ARGS}")
  execute_process(COMMAND "${TOOL}" ${args} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed (${rc})")
  endif()
endforeach()

file(GLOB_RECURSE made RELATIVE "${OUT}/run1" "${OUT}/run1/*")
file(GLOB_RECURSE committed RELATIVE "${REF}" "${REF}/*")
# Other tools' files may share REF: only those matching INCLUDE are this tool's.
if(NOT DEFINED INCLUDE)
  set(INCLUDE ".*")
endif()
list(FILTER committed INCLUDE REGEX "${INCLUDE}")
list(SORT made)
list(SORT committed)
if(NOT made STREQUAL committed)
  message(FATAL_ERROR "made files differ from the committed ones:\n made: ${made}\n committed: ${committed}")
endif()
set(stale "")
foreach(f IN LISTS made)
  foreach(run 1 2)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${REF}/${f}" "${OUT}/run${run}/${f}" RESULT_VARIABLE diff)
    if(NOT diff EQUAL 0)
      list(APPEND stale "${f} (run ${run})")
    endif()
  endforeach()
endforeach()
if(stale)
  message(FATAL_ERROR "committed outputs differ from a fresh run: ${stale}")
endif()
message(STATUS "${CMAKE_CURRENT_LIST_FILE}: ${REF} matches the tool's output")
