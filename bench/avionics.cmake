# Avionics: one 3200-pair transmit fetch through the library's
# Ext_Read_TxIQ_Data (66.7 ms of signal), and the synthesis of a full
# waveform through Opt_Avionics_Configure.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/avionics_bench.cpp AND TARGET Avionics)
  q4700_add_bench(avionics_bench SOURCES avionics_bench.cpp LIBS ${CMAKE_DL_LIBS})
  q4700_include_folders(avionics_bench PRIVATE streaming platform)
  add_dependencies(avionics_bench Avionics)
  target_compile_definitions(avionics_bench PRIVATE AVIONICS_LIBRARY_PATH="$<TARGET_FILE:Avionics>")
endif()
