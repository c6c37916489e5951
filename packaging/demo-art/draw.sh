#!/usr/bin/env bash
# Draws the demo product's three pictures with ImageMagick.  The GIFs are
# committed beside this script; run it again only to change them.
#   banner.gif        400 x 67, GIF89a, 256-colour table: background banner
#   product-icon.gif  32 x 32, GIF87a, 256-colour table: the product's icon
#   setup-icon.gif    32 x 32, GIF89a with a looping extension: the setup icon
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The product's mark: a weather vane's arrow swept across a sky disc.
vane() {  # size output
  local s=$1
  convert -size "${s}x${s}" xc:none \
    \( -size "${s}x${s}" radial-gradient:'#8fd3ff-#1b4fc4' \) \
    \( -size "${s}x${s}" xc:black -fill white \
       -draw "circle $((s/2)),$((s/2)) $((s/2)),$((s/16))" \) \
    -delete 0 -alpha off -compose copy_opacity -composite \
    -fill none -stroke '#0b2470' -strokewidth "$((s/24+1))" \
    -draw "circle $((s/2)),$((s/2)) $((s/2)),$((s/16))" \
    -stroke none -fill '#ffffff' \
    -draw "polygon $((s*3/16)),$((s*11/16)) $((s*12/16)),$((s*4/16)) $((s*13/16)),$((s*3/16)) $((s*12/16)),$((s*6/16)) $((s*5/16)),$((s*12/16))" \
    -fill '#ffd24a' \
    -draw "polygon $((s*12/16)),$((s*4/16)) $((s*14/16)),$((s*2/16)) $((s*13/16)),$((s*5/16))" \
    -fill '#ff8a1f' -draw "circle $((s*5/16)),$((s*11/16)) $((s*5/16)),$((s*10/16))" \
    "$2"
}

vane 256 "$work/vane-big.png"
convert "$work/vane-big.png" -resize 32x32 -background '#d9d9d9' -flatten \
  -colors 256 "$work/icon.png"
convert "$work/icon.png" -strip +repage -colors 256 "$work/product-icon.gif"

# The setup icon: a parcel with a downward arrow.
convert -size 32x32 gradient:'#f4f7ff-#b9c8e8' \
  -fill '#c98a3d' -stroke '#6b4215' -strokewidth 1 \
  -draw 'polygon 5,14 16,9 27,14 27,26 16,31 5,26' \
  -fill '#e0a85a' -draw 'polygon 5,14 16,19 27,14 16,9' \
  -fill '#a86a26' -draw 'polygon 16,19 27,14 27,26 16,31' \
  -stroke none -fill '#2f9e3a' \
  -draw 'polygon 13,1 19,1 19,7 23,7 16,14 9,7 13,7' \
  -colors 256 "$work/setup-icon.gif"

# The banner: the mark and the product's name on a deep blue sky.
vane 60 "$work/vane-small.png"
convert -size 67x400 gradient:'#000099-#1d5fd6' -rotate 90 \
  \( -size 400x67 xc:none -fill '#ffffff18' \
     -draw 'ellipse 330,80 150,60 180,360' \) -composite \
  "$work/vane-small.png" -geometry +6+4 -composite \
  -font DejaVu-Sans-Bold -pointsize 28 -fill white \
  -annotate +76+38 'Norvale Skyvane' \
  -font DejaVu-Sans -pointsize 12 -fill '#cfe3ff' \
  -annotate +78+57 $'Versi\u00f3n 0.6.1  \u00b7  Baylock Software' \
  -colors 256 "$work/banner.gif"

# Settle the GIF versions and extension blocks: the product icon as GIF87a
# (which knows no extensions), the setup icon with the NETSCAPE2.0 looping
# extension, nothing of ImageMagick's own.
python3 - "$work" <<'PY'
import sys, os
def blocks(data):
    pos = 13
    if data[10] & 0x80:
        pos += 3 << ((data[10] & 7) + 1)
    yield 'head', data[:pos]
    while data[pos] != 0x3b:
        start = pos
        if data[pos] == 0x21:
            kind, pos = 'ext%02x' % data[pos + 1], pos + 2
        else:
            flags, pos = data[pos + 9], pos + 10
            if flags & 0x80:
                pos += 3 << ((flags & 7) + 1)
            kind, pos = 'image', pos + 1
        while data[pos]:
            pos += data[pos] + 1
        yield kind, data[start:pos + 1]
        pos += 1
def rewrite(name, version, keep, insert=b''):
    data = open(os.path.join(sys.argv[1], name), 'rb').read()
    out = bytearray()
    for kind, block in blocks(data):
        if kind == 'head':
            out += version + block[6:] + insert
        elif kind == 'image' or kind in keep:
            out += block
    out += b';'
    open(name, 'wb').write(out)
loop = b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
rewrite('product-icon.gif', b'GIF87a', ())
rewrite('setup-icon.gif', b'GIF89a', (), loop)
rewrite('banner.gif', b'GIF89a', ())
PY
