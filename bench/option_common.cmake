# Option common layer: the 8192-point FFT beside FFTW's time for the same
# size (when FFTW is installed), and the receive resampler at 3/10.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/option_common_bench.cpp)
  q4700_add_bench(option_common_bench SOURCES option_common_bench.cpp LIBS q4700_option_common)
  q4700_bench_with_fftw(option_common_bench)
endif()
