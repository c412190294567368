#!/usr/bin/env bash
# Takes a screenshot of the X display for the wizard's road under wine: the
# driver starts it through wine's "start /unix", which does not wait for it,
# so the picture appears under its name only when it is whole. A wine
# desktop of a laptop screen's size, when the road runs on one, is what the
# user would see: the picture holds it alone, not the larger X screen.
#   screenshot.sh /linux/path/name.png
set -euo pipefail
window=$(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "kalvero-road-[0-9x]* - Wine desktop".*/\1/p' | head -n 1)
import -window "${window:-root}" "$1.part.png"
mv "$1.part.png" "$1"
