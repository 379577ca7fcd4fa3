# Benchmarks are left out of builds that only run tests.
if(NOT TALLOWMERE_BENCH)
  return()
endif()

# The upload of a three-hour visit side by side with curl, and the app's peak
# RSS meanwhile. Built, never run by the tests: run build/<dir>/road_upload_bench.
add_executable(road_upload_bench bench/road_upload_bench.cpp)
target_link_libraries(road_upload_bench PRIVATE tm_core)
# The stand-in runs as a process of its own; its target is made in tools/.
target_compile_definitions(road_upload_bench PRIVATE STANDIN_EXE="$<TARGET_FILE:tallowmere-standin>")
add_dependencies(road_upload_bench tallowmere-standin)
