# The updater's parallel-port access (SetPortVal, GetPortVal) against a
# stand-in parport table and device node, beside a bare ioctl on the node.
if(TARGET q4700_cable)
  q4700_add_bench(cable_port_bench SOURCES cable_port_bench.cpp LIBS q4700_cable)
endif()
