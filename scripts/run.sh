#!/usr/bin/env bash
# Sets up, builds and runs Tallowmere (development build) against the local
# service stand-in. Without a display it says so and runs under Xvfb.
# Extra arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_DEV=ON -DTALLOWMERE_TESTS=OFF >/dev/null
ninja -C build/run

standin=build/run/tools/standin/tallowmere-standin
if [ -x "$standin" ] && [ -z "${TALLOWMERE_SERVICE_URL:-}" ]; then
  port=${TALLOWMERE_STANDIN_PORT:-8787}
  "$standin" --port "$port" &
  standin_pid=$!
  trap 'kill $standin_pid 2>/dev/null' EXIT
  export TALLOWMERE_SERVICE_URL="http://127.0.0.1:$port"
  echo "Local service stand-in on $TALLOWMERE_SERVICE_URL (demo account: see tools/standin)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running Tallowmere under Xvfb (screen 1280x800)."
  xvfb-run -a -s "-screen 0 1280x800x24" build/run/tallowmere "$@"
else
  build/run/tallowmere "$@"
fi
