# The FFT spectrum's analysis of one capture (window, 1024-point FFT, power,
# halves swapped) and the bare 1024-point transform, beside FFTW's time for
# the same transform size (when FFTW is installed).
if(TARGET sheave_core)
  q4700_add_bench(signal_service_fft_bench SOURCES signal_service_fft_bench.cpp LIBS sheave_core)
  q4700_bench_with_fftw(signal_service_fft_bench)
endif()
