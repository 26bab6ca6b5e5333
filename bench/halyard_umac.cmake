# Halyard's upper MAC: one downlink slot generated (scheduler, broadcast
# content, burst building and modulation) and one uplink slot received (PHY
# search and decode, the MAC PDU read, delivery to layer 3), each as a share
# of the slot's 14.17 ms; the transmit entry's path per block of 3,200 pairs
# (with and without the slots' generation) as a share of its 66.7 ms.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/halyard_umac_bench.cpp AND TARGET halyard_umac)
  q4700_add_bench(halyard_umac_bench SOURCES halyard_umac_bench.cpp LIBS halyard_umac)
endif()
