#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Kalvero need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev libwxbase3.2-1 libblkid-dev
  libewf-dev libvhdi-dev libqcow-dev ewf-tools qemu-utils fdisk
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  ntfs-3g sleuthkit dosfstools xz-utils python3
  xvfb xauth imagemagick desktop-file-utils
  # Everyday files for the deep scan's scenario volumes, and the tools
  # that open each one to check it (tests/scenarios).
  libimage-exiftool-perl libarchive-zip-perl ffmpeg poppler-utils qpdf
  p7zip-full unzip
  zlib1g-dev
  # The carvers' samples and benchmark inputs are made by the tools that make
  # such files in the wild (tests/carve/samples/make-samples.sh).
  zip gzip sqlite3 libarchive-tools ghostscript
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # The carvers' image and media samples and benchmark inputs
  # (tests/carve/samples/make-media-samples.sh, bench/carve-inputs.sh).
  libjpeg-turbo-progs sox lame vorbis-tools libheif-examples flac
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
