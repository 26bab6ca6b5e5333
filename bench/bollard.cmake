# DMR: one 5120-pair receive block (24.6 ms of signal) through the library's
# Ext_Write_RxIQ_Data and one 3200-pair transmit fetch (66.7 ms) through its
# Ext_Read_TxIQ_Data. The generator's stream, interpolated to 208000 pairs per
# second, is the received signal.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bollard_bench.cpp AND TARGET Bollard)
  q4700_add_bench(bollard_bench SOURCES bollard_bench.cpp LIBS ${CMAKE_DL_LIBS})
  q4700_include_folders(bollard_bench PRIVATE options streaming platform)
  add_dependencies(bollard_bench Bollard)
  target_compile_definitions(bollard_bench PRIVATE BOLLARD_LIBRARY_PATH="$<TARGET_FILE:Bollard>"
    BOLLARD_DATA_FOLDER="$<TARGET_FILE_DIR:Bollard>/data/Bollard/")
endif()
