#!/usr/bin/env bash
# Renders the icon's PNG sizes from resources/icons/korvane.svg, for the desktop's
# icon theme (hicolor) and for the window (resources/icon.png, 64 px). The PNGs
# are committed, so a build needs no SVG renderer; run this after changing the SVG.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" librsvg2-bin
icons="$root/resources/icons"
for size in 16 22 24 32 48 128 256; do
    rsvg-convert -w "$size" -h "$size" -o "$icons/korvane-$size.png" "$icons/korvane.svg"
done
rsvg-convert -w 64 -h 64 -o "$root/resources/icon.png" "$icons/korvane.svg"
ls -l "$icons"/*.png "$root/resources/icon.png"
