# Benchmarks are left out of builds that only run tests.
if(NOT TALLOWMERE_BENCH)
  return()
endif()
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# The whole application through its pages, each figure beside its goal:
# the redraws of a large clinic, the CPU of the core and its WebKit
# processes idle and while recording in each window state (against
# reference pages, interleaved), and their memory over a long recording.
# Built with everything, run by hand (never by the test command):
#   scripts/with-services.sh --x --keyring --pulse -- build/<dir>/app_bench
add_executable(app_bench bench/app_bench.cpp tests/support/webdriver.cpp)
target_include_directories(app_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(app_bench PRIVATE tm_core PkgConfig::X11)
target_compile_definitions(app_bench PRIVATE
  STANDIN_EXE="$<TARGET_FILE:tallowmere-standin>" TALLOWMERE_EXE="$<TARGET_FILE:tallowmere>"
  REFERENCE_EXE="$<TARGET_FILE:reference_page>")
add_dependencies(app_bench tallowmere tallowmere-standin reference_page)

# What app_bench compares the application with: a bare page, and one element bobbing.
add_executable(reference_page bench/reference_page.cpp)
target_link_libraries(reference_page PRIVATE tm_platform)
