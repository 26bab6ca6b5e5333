# A folder list with a misspelt option folder fails the configure; the same
# list spelt right, with a folder not yet written outside options/, passes.
#   cmake -DROOT=<source tree> -DWORK=<scratch folder> -DGENERATOR=<generator> -P check_option_folders_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/options/real/CMakeLists.txt "")

function(configure_list folders expect)
  file(WRITE ${WORK}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(folder_list NONE)\nset(Q4700_TESTS OFF)\n"
    "include(${ROOT}/cmake/Q4700.cmake)\nq4700_add_folders(${folders})\n")
  file(REMOVE_RECURSE ${WORK}/build)
  execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${WORK} -B ${WORK}/build
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect STREQUAL "PASS" AND NOT result EQUAL 0)
    message(FATAL_ERROR "the list '${folders}' failed the configure:\n${output}")
  endif()
  if(NOT expect STREQUAL "PASS" AND (result EQUAL 0 OR NOT output MATCHES "${expect}"))
    message(FATAL_ERROR "the list '${folders}' configured without naming ${expect}:\n${output}")
  endif()
endfunction()

configure_list("options/real stacks/not_yet_written" PASS)
configure_list("options/real options/rael stacks/not_yet_written" "options/rael")
file(REMOVE_RECURSE ${WORK})
