# The include check refuses a planted upward include and a sibling include, and accepts
# downward ones: cmake -DCHECK=<CheckLayerIncludes.cmake> -DWORK=<dir> -P CheckLayerIncludesTest.cmake
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/good/model/A.cpp "#include \"model/A.h\"\n#include \"foundation/Logger.h\"\n")
file(WRITE ${WORK}/good/import/B.cpp "#include \"core/C.h\"\n#include \"platform/D.h\"\n")
file(WRITE ${WORK}/up/model/A.cpp "#include \"foundation/Logger.h\"\n#include \"core/QuillomatCoreContext.h\"\n")
file(WRITE ${WORK}/sibling/db/A.h "  #  include \"lang/QuillomatLang.h\"\n")
foreach(tree good up sibling)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/${tree} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(tree STREQUAL "good" AND NOT result EQUAL 0)
    message(FATAL_ERROR "downward includes refused:\n${out}")
  endif()
  if(NOT tree STREQUAL "good" AND result EQUAL 0)
    message(FATAL_ERROR "the ${tree} include was accepted")
  endif()
endforeach()
