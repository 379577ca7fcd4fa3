#!/usr/bin/env bash
# Sets up, builds and runs Tallowmere (development build) against the local
# service stand-in. Extra arguments go to the application.
#
# With a display, the app uses the desktop's own keyring and sound server.
# Without one it gets what a desktop would have given it, from
# scripts/with-services.sh: an Xvfb display, a private unlocked Secret
# Service keyring and a PulseAudio server whose default source is a virtual
# microphone. That home (the keyring, the store key and the visits) is kept
# in build/run/home from one run to the next.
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

# Runs inside with-services.sh. The virtual microphone hears a soft noise, as
# a microphone in a quiet room does: exact digital silence would read as a
# microphone that stopped delivering sound.
headless_app() {
  sox -q -n -r 48000 -c 1 -b 16 -e signed -t raw - synth pinknoise vol 0.02 2>/dev/null |
    pacat --device=micfeed --rate=48000 --channels=1 --format=s16le --latency-msec=30 &
  local feed=$!
  cat <<EOF
No display found: Tallowmere runs on the Xvfb display $DISPLAY (1280x800), with a
private keyring and a PulseAudio server whose microphone is virtual. The display
admits only holders of its cookie, in $XAUTHORITY.
  Screenshot:     DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root tallowmere.png
  Speak into it:  PULSE_SERVER=$PULSE_SERVER paplay --device=micfeed speech.wav
EOF
  local status=0
  build/run/tallowmere "$@" || status=$?
  kill "$feed" 2>/dev/null
  return "$status"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export -f headless_app
  scripts/with-services.sh --x --keyring --pulse --mic --home build/run/home -- bash -c 'headless_app "$@"' headless "$@"
else
  build/run/tallowmere "$@"
fi
