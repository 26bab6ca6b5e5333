if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/platform_bench.cpp)
  q4700_add_bench(platform_bench SOURCES platform_bench.cpp LIBS q4700_platform)
endif()
