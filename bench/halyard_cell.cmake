# Halyard's whole cell at work: the delivered libHalyard.so loaded
# standalone, its transmission looped back into its reception, a group call
# of the front end running and 1, 16 or 63 test-radio mobiles registered over
# the air beside the instrument's own subscriber (63: the 64 records full);
# the share of the slot of every thread (paced_stack.h) and the memory of the
# running copy.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/halyard_cell_bench.cpp AND TARGET Halyard)
  set(radio_dir ${CMAKE_SOURCE_DIR}/testing/tetra_radio)
  q4700_add_bench(halyard_cell_bench SOURCES halyard_cell_bench.cpp ${radio_dir}/tetra_radio.cpp
    ${radio_dir}/llc_pdus.cpp ${radio_dir}/layer3_pdus.cpp LIBS ${CMAKE_DL_LIBS})
  q4700_include_folders(halyard_cell_bench PRIVATE streaming platform testing)
  add_dependencies(halyard_cell_bench Halyard)
  target_compile_definitions(halyard_cell_bench PRIVATE HALYARD_LIBRARY_PATH="$<TARGET_FILE:Halyard>")
endif()
