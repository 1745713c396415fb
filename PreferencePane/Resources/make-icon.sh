#!/usr/bin/env bash
# Redraws VeltoPref.png, the pane's icon: three faders on a dark face, as on the
# Velto's front panel. Needs ImageMagick; the PNG is committed, so builds do not.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 128x128 xc:none \
    -fill '#1f2a36' -stroke '#0d1319' -strokewidth 2 -draw 'roundrectangle 6,6 121,121 22,22' \
    -fill '#2c3b4b' -stroke none -draw 'roundrectangle 10,10 117,60 18,18' \
    -fill '#0b1016' -draw 'roundrectangle 33,24 39,104 3,3' \
    -fill '#0b1016' -draw 'roundrectangle 61,24 67,104 3,3' \
    -fill '#0b1016' -draw 'roundrectangle 89,24 95,104 3,3' \
    -fill '#f28c28' -stroke '#7a3f08' -strokewidth 1 -draw 'roundrectangle 24,46 48,58 3,3' \
    -fill '#e8edf2' -stroke '#5d6873' -draw 'roundrectangle 52,70 76,82 3,3' \
    -fill '#e8edf2' -stroke '#5d6873' -draw 'roundrectangle 80,70 104,82 3,3' \
    -stroke none -fill '#f28c28' -draw 'circle 64,112 64,109' \
    PNG32:VeltoPref.png
