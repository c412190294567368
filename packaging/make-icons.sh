#!/usr/bin/env bash
# Makes the package icons from the wizard's own window icon
# (ui/pictures/window_icon.xpm, 256 x 256): a PNG for the Linux desktop entry
# and a multi-size .ico for the Windows executables and installer. The
# results are committed, so building needs no ImageMagick; run this again
# after the window icon changes.
set -euo pipefail
cd "$(dirname "$0")"
xpm=../ui/pictures/window_icon.xpm

convert "$xpm" -strip PNG32:linux/kalvero.png
# 256 is stored as PNG inside the .ico; the small sizes as bitmaps.
convert "$xpm" -strip -define icon:auto-resize=256,48,32,16 windows/kalvero.ico
