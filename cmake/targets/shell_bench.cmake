# Benchmarks are left out of builds that only run tests.
if(NOT TALLOWMERE_BENCH)
  return()
endif()

# The shell's start-up benchmark: the application against a bare WebKitGTK
# program. Built with everything, run by hand (never by the test command):
#   scripts/with-services.sh --x --keyring -- build/<dir>/shell_bench
add_executable(shell_bench bench/shell_bench.cpp)
target_compile_definitions(shell_bench PRIVATE TALLOWMERE_DIST_DIR="${CMAKE_SOURCE_DIR}/dist")

add_executable(shell_bench_app bench/shell_bench_app.cpp)
target_link_libraries(shell_bench_app PRIVATE tm_platform tm_core tm_assets)

add_executable(bare_webview bench/bare_webview.cpp)
target_link_libraries(bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
