# TETRA: one 5120-pair receive block (24.6 ms of signal) of a direct-mode
# transmission through the Ext_Write_RxIQ_Data of each build, and one
# 3200-pair transmit fetch (66.7 ms) of the tone pattern through
# Ext_Read_TxIQ_Data.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tetra_bench.cpp AND TARGET TETRA)
  q4700_add_bench(tetra_bench SOURCES tetra_bench.cpp LIBS ${CMAKE_DL_LIBS} tetra_core)
  q4700_include_folders(tetra_bench PRIVATE options streaming platform)
  add_dependencies(tetra_bench TETRA TETRA_Legacy)
  target_compile_definitions(tetra_bench PRIVATE TETRA_LIBRARY_PATH="$<TARGET_FILE:TETRA>"
    TETRA_LEGACY_LIBRARY_PATH="$<TARGET_FILE:TETRA_Legacy>")
endif()
