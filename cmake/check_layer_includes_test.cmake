# The include check refuses an option or stack that includes the signal
# service, and an option that includes another option it does not link; it
# passes the streaming contract, options/common and a linked shared layer.
#   cmake -DCHECK=<check_layer_includes.cmake> -DWORK=<scratch folder> -P check_layer_includes_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/tree)
set(links ${WORK}/links.cmake)
file(WRITE ${links} "set(Q4700_OPTION_LINKS_demo shared)\n")

# Runs the check on the scratch tree; `expect` is PASS or the shown path of
# the one source it must refuse.
function(expect_check expect what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DLINKS=${links} -P ${CHECK}
                  RESULT_VARIABLE result ERROR_VARIABLE output)
  if(expect STREQUAL "PASS")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the check refused ${what}:\n${output}")
    endif()
  elseif(result EQUAL 0 OR NOT output MATCHES "${expect}")
    message(FATAL_ERROR "the check let ${what} through:\n${output}")
  endif()
endfunction()

file(WRITE ${tree}/options/demo/clean.cpp
  "#include \"streaming/iq_stream.h\"\n#include \"options/common/option_frame.h\"\n"
  "#include \"options/demo/demo.h\"\n#include \"options/shared/path.h\"\n#include \"../shared/path.h\"\n")
file(WRITE ${tree}/options/demo/fixture/helper.cpp "#include \"options/demo/demo.h\"\n")
file(WRITE ${tree}/stacks/demo/clean.h "// mentions signal_service/ and options/other/ in a comment only\n")
expect_check(PASS "a tree without service includes or foreign option includes")

foreach(case
    "stacks/demo/bad.cpp|  #  include <../signal_service/params.h>|a service include"
    "options/demo/bad.cpp|#include \"options/other/other_frame.h\"|an include of an option not linked"
    "options/demo/fixture/bad.cpp|#include \"../../other/x.h\"|a relative include of an option not linked"
    "options/shared/bad.h|#include <options/demo/demo.h>|an include from a shared layer of an option that links it")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 path)
  list(GET fields 1 line)
  list(GET fields 2 what)
  file(WRITE ${tree}/${path} "${line}\n")
  expect_check(${path} "${what}")
  file(REMOVE ${tree}/${path})
endforeach()
file(REMOVE_RECURSE ${WORK})
