if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/platform_bench.cpp)
  q4700_add_bench(platform_bench SOURCES platform_bench.cpp LIBS q4700_platform)
  # The shared FFT beside FFTW's time for the same transform.
  q4700_bench_with_fftw(platform_bench)
endif()
