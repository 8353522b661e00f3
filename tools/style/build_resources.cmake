# Builds the style files and the resource pack into OUT from the sources in
# SRC. With BUNDLE set it builds twice (OUT/run1, OUT/run2) and fails unless
# every output of both runs equals the file of the same name in BUNDLE.
# Arguments: COMPILER, WRITER, IMAGES, SRC, OUT [, BUNDLE].
set(outputs mapstyle.sty trafficstyle.sty satellitestyle.sty ResPack.rs)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

function(build_into out)
  file(REMOVE_RECURSE ${out})
  file(MAKE_DIRECTORY ${out}/images)
  foreach(style mapstyle trafficstyle satellitestyle)
    run(${COMPILER} ${SRC}/${style}.json ${out}/${style}.sty)
  endforeach()
  run(${IMAGES} ${SRC}/images.json ${out}/images)
  run(${WRITER} ${SRC}/respack.json ${out}/ResPack.rs ${SRC} ${out}/images)
endfunction()

if(NOT BUNDLE)
  build_into(${OUT})
  return()
endif()

set(stale "")
foreach(pass run1 run2)
  build_into(${OUT}/${pass})
  foreach(name IN LISTS outputs)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${pass}/${name} ${BUNDLE}/${name}
      RESULT_VARIABLE diff)
    if(NOT diff EQUAL 0)
      list(APPEND stale "${name} (${pass})")
    endif()
  endforeach()
endforeach()
if(stale)
  message(FATAL_ERROR "committed files differ from a fresh run: ${stale}; rebuild them with the target "
    "update_style_resources and commit them")
endif()
