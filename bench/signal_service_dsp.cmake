# One 5120-pair receive block through the analogue demodulator (24.6 ms of signal).
if(TARGET sheave_core)
  q4700_add_bench(signal_service_dsp_bench SOURCES signal_service_dsp_bench.cpp LIBS sheave_core)
endif()
