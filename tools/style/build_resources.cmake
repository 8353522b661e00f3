# Builds the style files and the resource pack into OUT from the sources in
# SRC; with BUNDLE set, also fails unless each output equals the file of the
# same name there. Arguments: COMPILER, WRITER, IMAGES, SRC, OUT [, BUNDLE].
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/images)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

foreach(style mapstyle trafficstyle satellitestyle)
  run(${COMPILER} ${SRC}/${style}.json ${OUT}/${style}.sty)
endforeach()
run(${IMAGES} ${SRC}/images.json ${OUT}/images)
run(${WRITER} ${SRC}/respack.json ${OUT}/ResPack.rs ${SRC} ${OUT}/images)

if(BUNDLE)
  foreach(name mapstyle.sty trafficstyle.sty satellitestyle.sty ResPack.rs)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${BUNDLE}/${name} RESULT_VARIABLE diff)
    if(NOT diff EQUAL 0)
      message(FATAL_ERROR "${name} differs from the committed ${BUNDLE}/${name}: "
        "rebuild it with the target update_style_resources and commit it")
    endif()
  endforeach()
endif()
