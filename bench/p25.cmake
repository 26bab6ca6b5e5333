# P25: one 5120-pair receive block (24.6 ms of signal) through the library's
# Ext_Write_RxIQ_Data. The program is a benchmark host named Sheave, so that
# the library it loads runs as the streaming host.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/p25_bench.cpp AND TARGET P25)
  q4700_add_bench(p25_bench SOURCES p25_bench.cpp LIBS ${CMAKE_DL_LIBS})
  target_include_directories(p25_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(p25_bench P25)
  target_compile_definitions(p25_bench PRIVATE P25_LIBRARY_PATH="$<TARGET_FILE:P25>")
  q4700_bench_host(p25_bench)
endif()
