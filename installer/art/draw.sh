#!/usr/bin/env bash
# Draws the wizard's own pictures, used for a product that names none, with
# ImageMagick.  The GIFs are committed beside this script; run it again only
# to change them.  They show no product: plain shapes in the wizard's blue.
#   product-icon.gif  32 x 32: the product's icon (an application window)
#   setup-icon.gif    32 x 32: the setup icon (a box and an arrow into it)
set -euo pipefail
cd "$(dirname "$0")"

convert -size 32x32 xc:none \
  -fill '#f4f7ff' -stroke '#1b3a8c' -strokewidth 1 \
  -draw 'roundrectangle 3,5 28,26 2,2' \
  -fill '#1d5fd6' -stroke none -draw 'rectangle 4,6 27,10' \
  -fill '#b9c8e8' -draw 'rectangle 7,14 24,15 rectangle 7,18 20,19 rectangle 7,22 22,23' \
  -background '#d9d9d9' -flatten +dither -colors 32 +set comment product-icon.gif

convert -size 32x32 xc:'#d9d9d9' \
  -fill '#b9c8e8' -stroke '#1b3a8c' -strokewidth 1 \
  -draw 'polygon 5,16 16,12 27,16 27,28 16,31 5,28' \
  -fill '#f4f7ff' -draw 'polygon 5,16 16,20 27,16 16,12' \
  -stroke none -fill '#1d5fd6' \
  -draw 'polygon 13,1 19,1 19,7 23,7 16,14 9,7 13,7' \
  +dither -colors 32 +set comment setup-icon.gif
