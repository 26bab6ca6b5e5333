# The include check refuses an option that includes the signal service and
# passes one that includes the streaming contract.
#   cmake -DCHECK=<check_layer_includes.cmake> -DWORK=<scratch folder> -P check_layer_includes_test.cmake
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/options/demo/clean.cpp "#include \"streaming/iq_stream.h\"\n")
file(WRITE ${WORK}/stacks/demo/clean.h "// mentions signal_service/ in a comment only\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK} RESULT_VARIABLE clean_result)
if(NOT clean_result EQUAL 0)
  message(FATAL_ERROR "the check refused a tree without service includes")
endif()
file(WRITE ${WORK}/stacks/demo/bad.cpp "  #  include <../signal_service/params.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
                RESULT_VARIABLE bad_result ERROR_VARIABLE bad_output)
if(bad_result EQUAL 0 OR NOT bad_output MATCHES "stacks/demo/bad.cpp")
  message(FATAL_ERROR "the check let a service include through:\n${bad_output}")
endif()
file(REMOVE_RECURSE ${WORK})
