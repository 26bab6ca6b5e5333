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

# q4700_include_folders(<target> <INTERFACE|PUBLIC|PRIVATE> <folder>...)
# Sources name headers from the project root ("platform/module.h"), but no
# target is given the root itself: each top-level folder a target may use is
# reached through a folder of the build tree that links to it alone. A layer
# thus sees the layers it links and nothing above them; an option that names
# a header of the signal service does not compile.
function(q4700_include_folders target scope)
  foreach(folder ${ARGN})
    set(root ${PROJECT_BINARY_DIR}/include/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
  endforeach()
endfunction()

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

# q4700_check_layer_includes(): in the test build, a build step scans the
# options and the stacks and fails on an include of the signal service's
# headers; a test shows the scan refuses one.
function(q4700_check_layer_includes)
  if(NOT Q4700_TESTS)
    return()
  endif()
  set(check ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake)
  file(GLOB_RECURSE scanned CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/options/*.h ${PROJECT_SOURCE_DIR}/options/*.hpp
       ${PROJECT_SOURCE_DIR}/options/*.cpp ${PROJECT_SOURCE_DIR}/options/*.cc
       ${PROJECT_SOURCE_DIR}/stacks/*.h ${PROJECT_SOURCE_DIR}/stacks/*.hpp
       ${PROJECT_SOURCE_DIR}/stacks/*.cpp ${PROJECT_SOURCE_DIR}/stacks/*.cc)
  set(stamp ${PROJECT_BINARY_DIR}/layer_includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp} -P ${check}
    DEPENDS ${scanned} ${check}
    COMMENT "Checking that options and stacks include no signal-service header")
  add_custom_target(q4700_layer_includes ALL DEPENDS ${stamp})
  add_test(NAME layer_include_check
    COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DWORK=${PROJECT_BINARY_DIR}/layer_include_check
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes_test.cmake)
endfunction()
