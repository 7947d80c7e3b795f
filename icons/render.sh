#!/usr/bin/env bash
# Renders every PNG of the product from the SVG master zanfo-mark.svg. The outputs are
# committed, so a build never needs these tools; run this again after changing the master.
#   brand mark   frontend/public/brand-mark.png  1024 x 1024, transparent
#   page icon    frontend/public/favicon.png       64 x 64, the mark on a dark rounded tile
#   window icon  icons/icon-512.png               512 x 512, tiled
#   packaging    icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.ico
#                (and icons/icon.icns when png2icns from icnsutils is installed)
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert; uses icotool (icoutils) when
# installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
master="$here/zanfo-mark.svg"
public="$root/frontend/public"

# ImageMagick itself, not a wrapper of the same name that may come first on PATH.
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin=$(command -v convert)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tiled icon: the master's mark group, scaled into a dark square with curved corners.
mark=$(sed -n '/<!-- mark:begin -->/,/<!-- mark:end -->/p' "$master")
if [ -z "$mark" ]; then
  echo "render.sh: no mark markers in $master" >&2
  exit 1
fi
cat >"$work/tile.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">
  <rect width="1024" height="1024" rx="224" ry="224" fill="#0D1B2A"/>
  <g transform="translate(112 112) scale(0.78125)">
$mark
  </g>
</svg>
SVG

render() {  # source size output
  rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio --format png "$1" -o "$3"
}

mkdir -p "$public"
render "$master" 1024 "$public/brand-mark.png"
render "$work/tile.svg" 64 "$public/favicon.png"
render "$work/tile.svg" 512 "$here/icon-512.png"
render "$work/tile.svg" 32 "$here/32x32.png"
render "$work/tile.svg" 128 "$here/128x128.png"
render "$work/tile.svg" 256 "$here/128x128@2x.png"

# The Windows icon group: 32 first (it is also the default window icon), then 16, 24, 48,
# 64 and 256. Each size is rendered from the vector master rather than scaled down.
ico_inputs=()
for size in 32 16 24 48 64 256; do
  render "$work/tile.svg" "$size" "$work/ico-$size.png"
  ico_inputs+=("$work/ico-$size.png")
done
if command -v icotool >/dev/null 2>&1; then
  # icoutils stores every image as PNG inside the group.
  raw=()
  for f in "${ico_inputs[@]}"; do raw+=(--raw="$f"); done
  icotool --create --output="$here/icon.ico" "${raw[@]}"
else
  # ImageMagick stores the sizes under 256 as bitmaps and the 256 one as PNG.
  "$convert_bin" "${ico_inputs[@]}" "$here/icon.ico"
fi

if command -v png2icns >/dev/null 2>&1; then
  render "$work/tile.svg" 512 "$work/icns-512.png"
  png2icns "$here/icon.icns" "$work/icns-512.png" "$work/ico-256.png" "$here/128x128.png" \
    "$work/ico-48.png" "$work/ico-32.png" "$work/ico-16.png" >/dev/null
else
  echo "render.sh: png2icns (icnsutils) not installed; icons/icon.icns left as it was" >&2
fi
echo "render.sh: done"
