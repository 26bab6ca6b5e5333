# Halyard's cell at the air's pace: the delivered libHalyard.so loaded
# standalone, 8,840 received and 2,040 transmitted pairs every three slots,
# its transmission looped back into its reception; pct_of_slot of every
# thread (paced_stack.h).
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/halyard_site_bench.cpp AND TARGET Halyard)
  q4700_add_bench(halyard_site_bench SOURCES halyard_site_bench.cpp LIBS ${CMAKE_DL_LIBS})
  q4700_include_folders(halyard_site_bench PRIVATE streaming platform)
  add_dependencies(halyard_site_bench Halyard)
  target_compile_definitions(halyard_site_bench PRIVATE HALYARD_LIBRARY_PATH="$<TARGET_FILE:Halyard>")
endif()
