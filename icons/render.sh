#!/usr/bin/env bash
# Renders every image of the product from the SVG master zanfo-mark.svg and, for 16 and 24
# pixels, from its pixel-grid redrawings zanfo-icon-16.svg and zanfo-icon-24.svg (the master
# scaled that far blurs the letters into a blot). The outputs are committed, so a build never
# needs these tools; run this again after changing a master.
#   brand mark   frontend/public/brand-mark.png  1024 x 1024, transparent
#   page icon    frontend/public/favicon.png       64 x 64, the mark on a dark rounded tile
#   tiled icon   icons/zanfo-icon.svg             the scalable application icon
#   window icon  icons/icon-512.png               512 x 512
#   packaging    icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256),
#                icons/16x16.png, icons/24x24.png, icons/48x48.png, icons/64x64.png,
#                icons/icon.ico (PNG images 32, 16, 24, 48, 64, 256, in this order),
#                icons/icon.icns (16, 32, 48, 128, 256, 512)
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils) and png2icns (icnsutils).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
master="$here/zanfo-mark.svg"
public="$root/frontend/public"

for tool in rsvg-convert icotool png2icns; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "render.sh: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tiled icon: the master's mark group, scaled into a dark square with curved corners.
mark=$(sed -n '/<!-- mark:begin -->/,/<!-- mark:end -->/p' "$master")
if [ -z "$mark" ]; then
  echo "render.sh: no mark markers in $master" >&2
  exit 1
fi
tile="$here/zanfo-icon.svg"
cat >"$tile" <<SVG
<?xml version="1.0" encoding="UTF-8"?>
<!-- Made by render.sh from zanfo-mark.svg: edit the master, not this file. -->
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
icon() {  # size output: the tiled icon at that size, from the redrawing where there is one
  local source="$tile"
  [ -f "$here/zanfo-icon-$1.svg" ] && source="$here/zanfo-icon-$1.svg"
  render "$source" "$1" "$2"
}

mkdir -p "$public"
render "$master" 1024 "$public/brand-mark.png"
render "$tile" 64 "$public/favicon.png"
icon 512 "$here/icon-512.png"
icon 128 "$here/128x128.png"
icon 256 "$here/128x128@2x.png"
for size in 16 24 32 48 64; do
  icon "$size" "$here/${size}x${size}.png"
done

# The Windows icon group: 32 first (it is also the default window icon), then 16, 24, 48,
# 64 and 256, every one stored as PNG (--raw).
raw=()
for size in 32 16 24 48 64; do raw+=(--raw="$here/${size}x${size}.png"); done
raw+=(--raw="$here/128x128@2x.png")
icotool --create --output="$here/icon.ico" "${raw[@]}"

png2icns "$here/icon.icns" "$here/icon-512.png" "$here/128x128@2x.png" "$here/128x128.png" \
  "$here/48x48.png" "$here/32x32.png" "$here/16x16.png" >/dev/null
echo "render.sh: done"
