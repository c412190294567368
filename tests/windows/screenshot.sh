#!/usr/bin/env bash
# Takes a screenshot of the X display for the wizard's road under wine: the
# driver starts it through wine's "start /unix", which does not wait for it,
# so the picture appears under its name only when it is whole.
#   screenshot.sh /linux/path/name.png
set -euo pipefail
import -window root "$1.part.png"
mv "$1.part.png" "$1"
