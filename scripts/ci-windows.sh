#!/usr/bin/env bash
# The Windows leg of CI: builds for Windows (scripts/build-windows.sh, about
# half an hour on a fresh machine while it builds the cached libraries), then
# runs the Windows tests under wine with a persistent wineserver: the build
# checks, the raw-volume read and the installer's silent install and
# uninstall. Switch it on with one line in .ci/run:
#   bash scripts/ci-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-windows.sh

# shellcheck source=../tests/windows/wine-env.sh
. tests/windows/wine-env.sh
prefix=$(sed -n 's/^KALVERO_WINEPREFIX:PATH=//p' build-windows/CMakeCache.txt)
trap 'wine_env_stop "$prefix"' EXIT
# Xvfb for the programs that open windows (the installer's, later the wizard).
wine_env_start "$prefix" --xvfb
ctest --preset windows -j2
