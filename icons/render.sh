#!/usr/bin/env bash
# Renders the application icon (icon.svg) into the packaging icons next to it, or into the
# folder given as the first argument. Needs librsvg2-bin (rsvg-convert), icoutils (icotool) and
# icnsutils (png2icns). The outputs are committed; run this again after changing icon.svg.
set -euo pipefail
out="${1:-$(dirname "$0")}"
mkdir -p "$out"
out="$(realpath "$out")"
cd "$(dirname "$0")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for size in 16 32 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" icon.svg
done

cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"

# 16, 32 and 128 px as 32-bit bitmaps, 256 px stored as PNG. The 16 px image comes first:
# the build takes the default window icon from it.
icotool --create --bit-depth=32 --output="$out/icon.ico" \
  "$work/16.png" "$work/32.png" "$work/128.png" --raw="$work/256.png"

png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null
