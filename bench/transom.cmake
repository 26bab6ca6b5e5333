# PTC ITCR: one 5120-pair receive block (24.6 ms of signal) through the
# library's Ext_Write_RxIQ_Data and one 3200-pair transmit fetch (66.7 ms)
# through its Ext_Read_TxIQ_Data. The generator's packets, interpolated to
# 208000 pairs per second, are the received signal.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/transom_bench.cpp AND TARGET Transom)
  q4700_add_bench(transom_bench SOURCES transom_bench.cpp LIBS ${CMAKE_DL_LIBS})
  q4700_include_folders(transom_bench PRIVATE options streaming platform)
  add_dependencies(transom_bench Transom)
  target_compile_definitions(transom_bench PRIVATE TRANSOM_LIBRARY_PATH="$<TARGET_FILE:Transom>")
endif()
