# Benchmarks are left out of builds that only run tests.
if(NOT TALLOWMERE_BENCH)
  return()
endif()

# The visit list's speed against the stand-in, side by side with curl
# fetching the same two lists. Built, never run by the tests: run
# build/<dir>/api_bench by hand.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(api_bench bench/api_bench.cpp)
  # tm_standin comes from tools/standin, read after this file; the name
  # resolves when the build is generated.
  target_include_directories(api_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(api_bench PRIVATE tm_core tm_standin benchmark::benchmark)
endif()
