# Benchmarks are left out of builds that only run tests.
if(NOT TALLOWMERE_BENCH)
  return()
endif()

# The whole application through its pages: a full redraw of a large visit
# list, the CPU of the core and its WebKit processes idle and while
# recording, and their memory over a long recording. Built with everything,
# run by hand (never by the test command):
#   scripts/with-services.sh --x --keyring --pulse -- build/<dir>/app_bench
add_executable(app_bench bench/app_bench.cpp tests/support/webdriver.cpp)
target_include_directories(app_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(app_bench PRIVATE tm_core)
target_compile_definitions(app_bench PRIVATE
  STANDIN_EXE="$<TARGET_FILE:tallowmere-standin>" TALLOWMERE_EXE="$<TARGET_FILE:tallowmere>")
add_dependencies(app_bench tallowmere tallowmere-standin)
