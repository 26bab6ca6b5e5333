# Halyard's upper MAC: one downlink slot generated (scheduler, broadcast
# content, burst building and modulation) and one uplink slot received (PHY
# search and decode, the MAC PDU read, delivery to layer 3), each as a share
# of the slot's 14.17 ms.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/halyard_umac_bench.cpp AND TARGET halyard_umac)
  q4700_add_bench(halyard_umac_bench SOURCES halyard_umac_bench.cpp LIBS halyard_umac)
endif()
