# Benchmarks are left out of builds that only run tests.
if(NOT TALLOWMERE_BENCH)
  return()
endif()

# The store's speed and memory figures: sealing side by side with
# `openssl speed`, and keeping a three-hour recording. Built, never run by
# the tests: run build/<dir>/store_bench by hand.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(store_bench bench/store_bench.cpp)
  target_link_libraries(store_bench PRIVATE tm_core benchmark::benchmark)
endif()
