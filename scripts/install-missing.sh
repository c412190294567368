#!/usr/bin/env bash
# Installs those of the Debian packages named that this machine lacks, with
# apt-get (through sudo when not root). Used by setup-deps.sh for what builds
# and tests need, and by the scripts that make sample files and benchmark
# inputs for the tools only they run.
#
# Usage: bash scripts/install-missing.sh PACKAGE...
set -euo pipefail

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
