#!/usr/bin/env bash
# The Windows leg of scripts/test.sh, after the Linux suite (whose build/
# holds the Linux kalvero-cli the Windows one is compared with): builds for
# Windows (scripts/build-windows.sh, about half an hour more on a fresh
# machine while it builds the cached libraries), then runs every Windows test
# under wine with a persistent wineserver and Xvfb: the engine, damaged-image
# and platform tests, kalvero-cli.exe against the Linux build on the
# integration images (by path and by raw drive), the wizard's road in English
# and Deutsch (screenshots in build-windows/gui-screenshots/), and the
# installer's silent install, run and uninstall.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
bash scripts/build-windows.sh
built=$(date +%s)

# shellcheck source=../tests/windows/wine-env.sh
. tests/windows/wine-env.sh
prefix=$(sed -n 's/^KALVERO_WINEPREFIX:PATH=//p' build-windows/CMakeCache.txt)
trap 'wine_env_stop "$prefix"' EXIT
wine_env_start "$prefix" --xvfb
ctest --preset windows -j2
echo "Windows leg: build $((built - start)) s, tests $(($(date +%s) - built)) s"
