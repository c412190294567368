#!/usr/bin/env bash
# Builds Kalvero for 64-bit Windows on Debian 12, into build-windows/:
# installs the cross toolchain, wine, NSIS and the deb-src entry if missing,
# builds the Windows libraries once into a cache outside the checkout
# (scripts/windows-deps.sh; about half an hour the first time, reused after),
# then configures and builds with the "windows" preset. The installer ends up
# in build-windows/packages/.
#
# KALVERO_WINDEPS chooses the cache folder (default /opt/kalvero-windeps).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

packages=(
  cmake ninja-build pkg-config make xz-utils python3
  mingw-w64 wine wine64 nsis xvfb xauth x11-utils imagemagick zip dpkg-dev googletest
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The Windows libraries are built from Debian's own sources.
src_list=/etc/apt/sources.list.d/kalvero-deb-src.sources
need_update=0
if ! apt-cache showsrc wxwidgets3.2 2>/dev/null | grep -q '^Version:'; then
  if [ ! -f "$src_list" ]; then
    $SUDO tee "$src_list" >/dev/null <<'EOF'
# Added by Kalvero's scripts/build-windows.sh: sources of the libraries that
# the Windows build compiles with mingw-w64.
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  need_update=1
fi
if ((${#missing[@]})) || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

deps_root=${KALVERO_WINDEPS:-/opt/kalvero-windeps}
if [ ! -w "$(dirname "$deps_root")" ] && [ ! -w "$deps_root" ]; then
  $SUDO mkdir -p "$deps_root"
  $SUDO chown "$(id -u):$(id -g)" "$deps_root"
fi
eval "$(KALVERO_WINDEPS=$deps_root bash scripts/windows-deps.sh)"

cmake --preset windows \
  -DwxWidgets_CONFIG_EXECUTABLE="$WINDEPS_WX_PREFIX/bin/wx-config" \
  -DCMAKE_PREFIX_PATH="$WINDEPS_WX_PREFIX;$WINDEPS_IMAGE_PREFIX;$WINDEPS_GTEST_PREFIX" >/dev/null
cmake --build --preset windows -j2
echo "Windows build: $(pwd)/build-windows; installer and portable zip in build-windows/packages/"
