# ACSES: one 5120-pair receive block (24.6 ms of signal) through the
# library's Ext_Write_RxIQ_Data and one 3200-pair transmit fetch (66.7 ms)
# through its Ext_Read_TxIQ_Data. The generator's stream, interpolated to
# 208000 pairs per second, is the received signal.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/gunwale_bench.cpp AND TARGET Gunwale)
  q4700_add_bench(gunwale_bench SOURCES gunwale_bench.cpp LIBS ${CMAKE_DL_LIBS})
  q4700_include_folders(gunwale_bench PRIVATE options streaming platform)
  add_dependencies(gunwale_bench Gunwale)
  target_compile_definitions(gunwale_bench PRIVATE GUNWALE_LIBRARY_PATH="$<TARGET_FILE:Gunwale>")
endif()
