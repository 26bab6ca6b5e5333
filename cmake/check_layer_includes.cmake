# Fails when a source of the options or the stacks includes a header of the
# signal service (those libraries meet the service only through the
# streaming contract and the platform layer), or when a source of one option
# folder includes a header of another option folder other than the shared
# layers it links: options/common for every option, and the folders of the
# libraries the option names in its LIBS (options/fsk4, options/ptc_power).
#   cmake -DROOT=<source tree> [-DLINKS=<file>] [-DSTAMP=<file touched when clean>]
#         -P check_layer_includes.cmake
# LINKS names a file of set(Q4700_OPTION_LINKS_<folder> <folder>...) lines:
# the option folders each option folder links; a folder without a line links
# none but options/common.
cmake_policy(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
if(LINKS)
  include(${LINKS})
endif()
set(include_regex "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")

# The option folder a header path names ("" for none): "options/<folder>/..."
# from the project root, or a path relative to the including file that
# leads into options/<folder>/.
function(named_option_folder source header out)
  set(folder "")
  if(header MATCHES "^\\.")
    get_filename_component(source_dir ${source} DIRECTORY)
    get_filename_component(resolved ${source_dir}/${header} ABSOLUTE)
    file(RELATIVE_PATH header ${ROOT} ${resolved})
  endif()
  if(header MATCHES "(^|/)options/([^/]+)/")
    set(folder ${CMAKE_MATCH_2})
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources
     ${ROOT}/options/*.h ${ROOT}/options/*.hpp ${ROOT}/options/*.cpp ${ROOT}/options/*.cc
     ${ROOT}/stacks/*.h ${ROOT}/stacks/*.hpp ${ROOT}/stacks/*.cpp ${ROOT}/stacks/*.cc)
set(service_found "")
set(option_found "")
foreach(source ${sources})
  file(RELATIVE_PATH shown ${ROOT} ${source})
  file(STRINGS ${source} lines REGEX "${include_regex}")
  set(own "")
  if(shown MATCHES "^options/([^/]+)/")
    set(own ${CMAKE_MATCH_1})
  endif()
  foreach(line ${lines})
    string(REGEX MATCH "${include_regex}" matched "${line}")
    set(header ${CMAKE_MATCH_1})
    if(header MATCHES "signal_service/")
      string(APPEND service_found "  ${shown}: ${line}\n")
      continue()
    endif()
    if(NOT own)
      continue()
    endif()
    named_option_folder(${source} "${header}" other)
    if(NOT other OR other STREQUAL own OR other STREQUAL "common" OR other IN_LIST Q4700_OPTION_LINKS_${own})
      continue()
    endif()
    string(APPEND option_found "  ${shown}: ${line}\n")
  endforeach()
endforeach()
set(refused "")
if(service_found)
  string(APPEND refused "Options and stacks must not include the signal service's headers "
                        "(share through streaming/ or platform/):\n${service_found}")
endif()
if(option_found)
  string(APPEND refused "An option includes only its own headers, options/common's and those of "
                        "the shared layers it links (LIBS of q4700_add_option):\n${option_found}")
endif()
if(refused)
  message(FATAL_ERROR "${refused}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
