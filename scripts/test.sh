#!/usr/bin/env bash
# Sets up and runs every test: installs what is missing, builds the
# development build, then runs each group of tests with what it needs.
#   --tsan     also build the core tests with ThreadSanitizer and run them
#   --asan     also build the core tests with AddressSanitizer and
#              UndefinedBehaviorSanitizer and run them
#   --only L   run only the tests labelled L (core, gui, keyring, pulse), the
#              page tests (pages), the release build's hardening and
#              debugging-channel checks (release) or the fuzz targets
#              (fuzz); gui includes the comparison of the two ways the web
#              views draw
set -euo pipefail
cd "$(dirname "$0")/.."
tsan=0 asan=0 only=""
while (($#)); do
  case "$1" in
    --tsan) tsan=1 ;;
    --asan) asan=1 ;;
    --only) only="$2"; shift ;;
    *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh
jobs=$(nproc)

build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_DEV=ON "$@" >/dev/null
  ninja -C "$dir"
}

run() {  # label, services...
  local label=$1; shift
  [ -z "$only" ] || [ "$only" = "$label" ] || return 0
  echo "== $label tests"
  local parallel=$jobs
  [ "$label" = core ] || parallel=1
  scripts/with-services.sh "$@" -- ctest --test-dir build/test -L "^$label\$" -j "$parallel" \
    --output-on-failure --timeout 120 || failed+=("$label")
}
failed=()

# The pages' tests run in Node's own test runner: the pure modules directly,
# the views in Debian's Chromium against a host that serves the embedded pages.
run_pages() {
  [ -z "$only" ] || [ "$only" = pages ] || return 0
  echo "== pages tests"
  if [ -f tests/pages/package.json ]; then
    (cd tests/pages && npm ci --no-audit --no-fund --loglevel=error) || { failed+=("pages"); return 0; }
  fi
  TALLOWMERE_BUILD="$PWD/build/test" node --test tests/pages/ || failed+=("pages")
}

# Where GL is software the web views draw without compositing, and every
# view of both windows must look as it does with it: compared pixel by pixel
# in the real application, the pictures left in build/render-modes.
check_render_modes() {
  [ -z "$only" ] || [ "$only" = gui ] || return 0
  echo "== the web views drawn both ways"
  scripts/render-modes.sh build/test build/render-modes || failed+=("rendering modes")
}

# The release executable, configured as a release is (no build type, which
# means Release), must come out hardened: checked in what was built; and,
# run with the variables that ask WebKit for an inspector, it must open none.
check_release() {
  [ -z "$only" ] || [ "$only" = release ] || return 0
  echo "== release build hardening"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE= -DTALLOWMERE_DEV=OFF \
      -DTALLOWMERE_TESTS=OFF -DTALLOWMERE_BENCH=OFF >/dev/null &&
    ninja -C build/release tallowmere || { failed+=("release build"); return 0; }
  scripts/check-hardening.sh build/release/tallowmere || failed+=("release hardening")
  echo "== release build: no debugging channel by environment"
  scripts/with-services.sh --x --keyring -- scripts/check-debug-channels.sh build/release/tallowmere ||
    failed+=("release debugging channels")
}

# The parsers' libFuzzer targets, where clang can build them: each runs for
# fuzz_seconds from its seeds in tests/fuzz (all at once), and a crash fails
# the run, its input kept in build/fuzz/crashes to become a test.
fuzz_seconds=45
run_fuzz() {
  [ -z "$only" ] || [ "$only" = fuzz ] || return 0
  local cxx
  cxx=$(command -v clang++-16 || true)
  if [ -z "$cxx" ]; then
    echo "== fuzz targets skipped: no clang++-16"
    return 0
  fi
  echo "== fuzz targets, ${fuzz_seconds} s each"
  CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALLOWMERE_FUZZ=ON >/dev/null && ninja -C build/fuzz || { failed+=("fuzz build"); return 0; }
  local target pids=() targets=(visit_record reply invocation update)
  mkdir -p build/fuzz/crashes
  for target in "${targets[@]}"; do
    local dict=tests/fuzz/json.dict
    [ ! -f "tests/fuzz/$target.dict" ] || dict="tests/fuzz/$target.dict"
    mkdir -p "build/fuzz/corpus/$target"
    "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=15 -dict="$dict" \
      -artifact_prefix="build/fuzz/crashes/$target-" "build/fuzz/corpus/$target" "tests/fuzz/$target" \
      >"build/fuzz/$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    if ! wait "${pids[$i]}"; then
      tail -n 40 "build/fuzz/${targets[$i]}.log"
      failed+=("fuzz ${targets[$i]}")
    fi
  done
}

build build/test
run_pages
run core
run keyring --keyring
run pulse --keyring --pulse
run gui --x --keyring --pulse
check_render_modes
check_release
run_fuzz

if ((tsan)); then
  echo "== core tests under ThreadSanitizer"
  build build/tsan -DTALLOWMERE_TSAN=ON -DTALLOWMERE_BENCH=OFF
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=0" \
    scripts/with-services.sh -- ctest --test-dir build/tsan -L '^core$' -j "$(( (jobs + 1) / 2 ))" --output-on-failure \
    --timeout 300 || failed+=("core under ThreadSanitizer")
fi

if ((asan)); then
  echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  build build/asan -DTALLOWMERE_ASAN=ON -DTALLOWMERE_BENCH=OFF
  ASAN_OPTIONS="detect_leaks=1 check_initialization_order=1" \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    scripts/with-services.sh -- ctest --test-dir build/asan -L '^core$' -j "$jobs" --output-on-failure \
    --timeout 300 || failed+=("core under AddressSanitizer")
fi

if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All test groups passed."
