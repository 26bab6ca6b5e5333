# A command-port round trip beside a plain TCP echo exchange on the loopback
# interface, the floor that the threads' wake-ups set.
if(TARGET sheave_core)
  q4700_add_bench(signal_service_cmd_port_bench SOURCES signal_service_cmd_port_bench.cpp LIBS sheave_core)
endif()
