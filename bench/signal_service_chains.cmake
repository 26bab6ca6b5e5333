# One receive block (5120 pairs, 24.6 ms of signal) and one transmit block
# (3200 pairs in, 16000 out, 66.7 ms of signal) through the chains.
if(TARGET sheave_core)
  q4700_add_bench(signal_service_chains_bench SOURCES signal_service_chains_bench.cpp LIBS sheave_core)
endif()
