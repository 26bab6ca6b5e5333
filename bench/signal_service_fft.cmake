# The FFT spectrum's analysis of one capture (window, 1024-point FFT, power,
# halves swapped) and the bare 1024-point transform, beside FFTW's time for
# the same transform size (when FFTW is installed).
if(TARGET sheave_core)
  q4700_add_bench(signal_service_fft_bench SOURCES signal_service_fft_bench.cpp LIBS sheave_core)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SPECTRUM_FFTW3 QUIET IMPORTED_TARGET fftw3)
  endif()
  if(SPECTRUM_FFTW3_FOUND)
    target_link_libraries(signal_service_fft_bench PRIVATE PkgConfig::SPECTRUM_FFTW3)
    target_compile_definitions(signal_service_fft_bench PRIVATE SPECTRUM_BENCH_FFTW=1)
  endif()
endif()
