# 4FSK path of NXDN and dPMR: one 5120-pair receive block (24.6 ms of
# signal) and one 3200-pair transmit fetch (66.7 ms) at each rate.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fsk4_bench.cpp AND TARGET q4700_fsk4)
  q4700_add_bench(fsk4_bench SOURCES fsk4_bench.cpp LIBS q4700_fsk4)
  target_compile_definitions(fsk4_bench PRIVATE
    FSK4_NXDN_DATA_DIR="${PROJECT_BINARY_DIR}/options/nxdn/data/NXDN"
    FSK4_DPMR_DATA_DIR="${PROJECT_BINARY_DIR}/options/dpmr/data/DPMR")
  add_dependencies(fsk4_bench nxdn_data dpmr_data)
endif()
