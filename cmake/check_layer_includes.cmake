# Fails when a source of the options or the stacks includes a header of the
# signal service: those libraries meet the service only through the
# streaming contract and the platform layer.
#   cmake -DROOT=<source tree> [-DSTAMP=<file touched when clean>] -P check_layer_includes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
file(GLOB_RECURSE sources
     ${ROOT}/options/*.h ${ROOT}/options/*.hpp ${ROOT}/options/*.cpp ${ROOT}/options/*.cc
     ${ROOT}/stacks/*.h ${ROOT}/stacks/*.hpp ${ROOT}/stacks/*.cpp ${ROOT}/stacks/*.cc)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*signal_service/")
  foreach(line ${lines})
    file(RELATIVE_PATH shown ${ROOT} ${source})
    string(APPEND found "  ${shown}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Options and stacks must not include the signal service's headers "
                      "(share through streaming/ or platform/):\n${found}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
