# Capstan's physical layer: demodulating and decoding one received downlink
# burst, and generating one uplink slot (the physical layer's and the T1
# engine's), as shares of the slot's 14.17 ms.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/capstan_phy_bench.cpp AND TARGET capstan_t1)
  q4700_add_bench(capstan_phy_bench SOURCES capstan_phy_bench.cpp LIBS capstan_t1 capstan_phy capstan_measure)
endif()
