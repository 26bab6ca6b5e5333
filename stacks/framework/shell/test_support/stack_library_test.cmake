# q4700_stack_library_test(<stack> FILE_NAME <Name> DIR <stack dir> CORE <lib> [REAL_TIME]):
# the tests of a stack library in real processes, from the calling folder's
# test_layer_set.cpp, front_main.cpp and processes_test.cpp: the library on
# the layers' stand-ins (<stack>_test_library, named <Name> as the real one,
# in a folder of its own), the front-end host that loads it
# (<stack>_test_front) and <stack>_library_test, which finds them, the real
# library <Name>, Sheave and its shared-data library by <STACK>_TEST_LIBRARY_PATH,
# <STACK>_TEST_FRONT, <STACK>_LIBRARY_PATH, SHEAVE_PROGRAM_PATH and
# SHEAVE_DATA_LIBRARY_PATH (REAL_TIME as q4700_add_test's). None of it is
# installed.
function(q4700_stack_library_test stack)
  cmake_parse_arguments(arg "REAL_TIME" "FILE_NAME;DIR;CORE" "" ${ARGN})
  set(pace)
  if(arg_REAL_TIME)
    set(pace REAL_TIME)
  endif()
  string(TOUPPER ${stack} upper)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})

  add_library(${stack}_test_library SHARED
    $<TARGET_OBJECTS:${stack}_library>
    ${dir}/test_layer_set.cpp
    ${arg_DIR}/library/attach.cpp)
  target_link_libraries(${stack}_test_library PRIVATE ${arg_CORE} q4700_stack_shell q4700_stack_framework
                        q4700_platform q4700_streaming q4700_settings)
  set_target_properties(${stack}_test_library PROPERTIES
    OUTPUT_NAME ${arg_FILE_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/library)

  add_executable(${stack}_test_front ${dir}/front_main.cpp)
  target_link_libraries(${stack}_test_front PRIVATE q4700_streaming q4700_settings ${CMAKE_DL_LIBS})
  q4700_include_folders(${stack}_test_front PRIVATE testing)

  q4700_add_test(${stack}_library_test ${pace} SOURCES ${dir}/processes_test.cpp
                 LIBS ${arg_CORE}
                 DEPENDS ${stack}_test_library ${stack}_test_front ${arg_FILE_NAME} Sheave Sheave_shared_data)
  if(TARGET ${stack}_library_test)
    target_compile_definitions(${stack}_library_test PRIVATE
      ${upper}_TEST_LIBRARY_PATH="$<TARGET_FILE:${stack}_test_library>"
      ${upper}_LIBRARY_PATH="$<TARGET_FILE:${arg_FILE_NAME}>"
      ${upper}_TEST_FRONT="$<TARGET_FILE:${stack}_test_front>"
      SHEAVE_PROGRAM_PATH="$<TARGET_FILE:Sheave>"
      SHEAVE_DATA_LIBRARY_PATH="$<TARGET_FILE:Sheave_shared_data>"
      FRAMEWORK_SOURCE_DIR="${PROJECT_SOURCE_DIR}/stacks/framework"
      PYTHON3_PATH="${Q4700_PYTHON3}")
  endif()
endfunction()
