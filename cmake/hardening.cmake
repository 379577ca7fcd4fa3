# The release build's hardening. The process parses service JSON, WAV
# headers, signatures and sound-server data while it holds the store key, so
# every build without a sanitizer is compiled and linked the way a
# distribution hardens its packages; scripts/check-hardening.sh checks the
# result. The sanitizer builds leave it out: their runtimes bring checks of
# their own, and FORTIFY's wrappers would hide accesses from them. So does
# the fuzz build, which runs under AddressSanitizer too.

# A configure without a build type would be unoptimised, and FORTIFY needs
# an optimised build.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type (Release when left empty)" FORCE)
endif()

if(TALLOWMERE_TSAN OR TALLOWMERE_ASAN OR TALLOWMERE_FUZZ)
  return()
endif()

include(CheckCXXSourceCompiles)
include(CheckPIESupported)

# The highest FORTIFY level the compiler and C library support together
# (3 needs __builtin_dynamic_object_size; glibc quietly lowers what it cannot do).
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_cxx_source_compiles([[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error FORTIFY level 3 is not available
#endif
int main() { return 0; }
]] TALLOWMERE_HAS_FORTIFY_3)
unset(CMAKE_REQUIRED_FLAGS)
set(fortify_level 2)
if(TALLOWMERE_HAS_FORTIFY_3)
  set(fortify_level 3)
endif()

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_compile_options(-fcf-protection)
endif()
# Undefined first: a toolchain that already defines it would otherwise warn
# about the redefinition in every file. Without optimisation it does nothing
# but warn.
add_compile_options(
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${fortify_level}>")
add_compile_definitions(_GLIBCXX_ASSERTIONS)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES C CXX)
add_link_options(-Wl,-z,relro,-z,now,-z,noexecstack)
