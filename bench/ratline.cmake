# P25 Phase 2: one 5120-pair receive block (24.6 ms of signal) through the
# library's Ext_Write_RxIQ_Data and one 3200-pair transmit fetch (66.7 ms)
# through its Ext_Read_TxIQ_Data. The generator's inbound stream,
# interpolated to 208000 pairs per second, is the received signal.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/ratline_bench.cpp AND TARGET Ratline)
  q4700_add_bench(ratline_bench SOURCES ratline_bench.cpp LIBS ${CMAKE_DL_LIBS})
  q4700_include_folders(ratline_bench PRIVATE options streaming platform)
  add_dependencies(ratline_bench Ratline)
  target_compile_definitions(ratline_bench PRIVATE RATLINE_LIBRARY_PATH="$<TARGET_FILE:Ratline>")
endif()
