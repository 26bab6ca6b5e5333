# Build settings and helpers shared by every folder.

add_library(q4700_settings INTERFACE)
target_compile_options(q4700_settings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(Q4700_WERROR)
  target_compile_options(q4700_settings INTERFACE -Werror)
endif()
if(Q4700_SANITIZE)
  set(_q4700_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(q4700_settings INTERFACE ${_q4700_san} -O1)
  target_link_options(q4700_settings INTERFACE ${_q4700_san})
endif()

# q4700_add_test(<name> SOURCES ... [LIBS ...] [PROPERTIES ...])
# One GoogleTest binary; each test case runs as its own CTest test, so a
# test's named objects live in a namespace of its own process tree.
function(q4700_add_test name)
  if(NOT Q4700_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} q4700_test_main GTest::gmock q4700_settings)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 120)
endfunction()

# q4700_c_exports(<target>): a program's dynamic symbols are its extern "C"
# entries only. (Not for shared libraries: libstdc++'s unique template symbols
# are what keep a loaded library resident, as the libraries' never-freed
# platform state expects.)
function(q4700_c_exports target)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/c_exports.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/c_exports.map)
endfunction()
