#!/usr/bin/env bash
# Makes the README's pictures again (docs/*.png) from the real application:
# the development build under a private Xvfb, keyring and PulseAudio with a
# virtual microphone, against the local service stand-in, driven through
# WebKitWebDriver by tools/screenshots/screenshots.mjs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_DEV=ON -DTALLOWMERE_TESTS=OFF >/dev/null
ninja -C build/run tallowmere tallowmere-standin
mkdir -p docs
scripts/with-services.sh --x --keyring --pulse --mic -- \
  node tools/screenshots/screenshots.mjs --app build/run/tallowmere \
  --standin build/run/tools/standin/tallowmere-standin --out docs
# Smaller files, the same pixels.
for png in docs/main-window-note.png docs/pop-over-recording.png; do
  convert "$png" -strip -define png:compression-level=9 "$png"
done
ls -l docs/*.png
