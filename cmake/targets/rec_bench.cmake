# Benchmarks are left out of builds that only run tests.
if(NOT TALLOWMERE_BENCH)
  return()
endif()

# The recording pipeline's speed and memory figures: three hours of a video
# visit through the recording thread's pipeline, side by side with sox doing
# the same resampling, mixing and encoding. Built, never run by the tests:
#   build/<dir>/rec_bench [--hours H] [--sox-seconds S] [--dir DIR]
# The pipeline's sources are compiled here once more with the optimisation
# of a release build (-O3), so the figures do not depend on the build type
# of the rest.
add_executable(rec_bench
  bench/rec_bench.cpp
  src/rec/ima.cpp
  src/rec/wav_header.cpp
  src/base/posix_file.cpp
  src/base/hex.cpp
  src/rec/wav_writer.cpp
  src/base/folder.cpp
  src/rec/resampler.cpp
  src/rec/levels.cpp
  src/rec/mixer.cpp
  src/rec/tracks.cpp
  src/base/clock.cpp)
target_include_directories(rec_bench PRIVATE src)
target_compile_options(rec_bench PRIVATE -O3)
target_link_libraries(rec_bench PRIVATE Threads::Threads)
