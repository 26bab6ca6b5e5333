# Capstan's T1 test at the air's pace: the delivered libCapstan.so loaded
# standalone, 8,840 received and 2,040 transmitted pairs every three slots,
# a T1 base station's downlink (the tests' radio, compiled in) with the
# set's transmission looped back; pct_of_slot of every thread (paced_stack.h).
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/capstan_site_bench.cpp AND TARGET Capstan)
  q4700_add_bench(capstan_site_bench SOURCES capstan_site_bench.cpp
    ${CMAKE_SOURCE_DIR}/testing/tetra_radio/tetra_radio.cpp ${CMAKE_SOURCE_DIR}/testing/tetra_radio/base_station.cpp
    LIBS ${CMAKE_DL_LIBS} q4700_streaming)
  q4700_include_folders(capstan_site_bench PRIVATE streaming platform testing stacks)
  add_dependencies(capstan_site_bench Capstan)
  target_compile_definitions(capstan_site_bench PRIVATE CAPSTAN_LIBRARY_PATH="$<TARGET_FILE:Capstan>")
endif()
