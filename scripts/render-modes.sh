#!/usr/bin/env bash
# The web views draw without GL compositing where GL is software; they must
# show the same pixels as with it. Takes every view of both windows of the
# real application in both modes (tools/screenshots/modes.mjs) under a
# private Xvfb, keyring and PulseAudio, then compares each pair: a pixel may
# differ only as anti-aliasing does, alone or along an edge, never as a
# patch. Fails on a patch, and leaves the pictures and a picture of what
# differed in the output folder to look at.
#   scripts/render-modes.sh [BUILD_DIR] [OUT_DIR]   (defaults build/test, build/render-modes)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
out=${2:-build/render-modes}
rm -rf "$out"
mkdir -p "$out"
scripts/with-services.sh --x --keyring --pulse --mic -- \
  node tools/screenshots/modes.mjs --app "$build/tallowmere" \
  --standin "$build/tools/standin/tallowmere-standin" --out "$out"

echo "what drew each mode (web processes with a GL driver mapped):"
for mode in composited chosen; do
  printf '  %-11s %s\n' "$mode" "$(tr -d ' \n' <"$out/$mode/mode.json" | grep -o '"web":.*' || true)"
done

# A colour differing by more than `fuzz` counts; a 3×3 square of such
# pixels (what is left after an erosion) is a patch, not anti-aliasing.
fuzz=12%
failed=0
printf '%-22s %12s %12s %8s\n' view "any change" "over $fuzz" patches
for a in "$out"/composited/*.png; do
  name=$(basename "$a" .png)
  b="$out/chosen/$name.png"
  if [ ! -f "$b" ]; then
    echo "$name: no picture without compositing"
    failed=1
    continue
  fi
  any=$(compare -metric AE "$a" "$b" null: 2>&1 || true)
  mask="$out/diff-$name.png"
  strong=$(compare -metric AE -fuzz "$fuzz" -compose src -highlight-color white -lowlight-color black \
    "$a" "$b" "$mask" 2>&1 || true)
  patches=$(convert "$mask" -colorspace gray -morphology Erode Square:1 -format '%[fx:round(mean*w*h)]' info:)
  printf '%-22s %12s %12s %8s\n' "$name" "$any" "$strong" "$patches"
  [ "$patches" = 0 ] || failed=1
done
exit "$failed"
