#!/usr/bin/env bash
# After scripts/run without a display: build/velmora.png is the window's
# picture, 600 x 600, many colours on a mostly white background.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
picture=$root/build/velmora.png
[ -f "$picture" ] || { echo "FAIL: expected scripts/run to leave $picture" >&2; exit 1; }
read -r width height colours mean < <(identify -format '%w %h %k %[fx:mean]\n' "$picture")
echo "scripts/run left build/velmora.png: ${width}x${height}, $colours colours, mean brightness $mean"
if [ "$width" != 600 ] || [ "$height" != 600 ] || [ "$colours" -lt 1000 ] ||
    ! awk -v m="$mean" 'BEGIN { exit !(m > 0.6 && m < 0.98) }'; then
    echo "FAIL: expected a 600x600 picture of at least 1000 colours with a mean brightness between 0.6 and 0.98" >&2
    exit 1
fi
