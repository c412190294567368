#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Kalvero need.
# The tools that only make the carvers' committed samples and the benchmark
# inputs (Ghostscript, Info-ZIP, sqlite3, the JDK, the audio encoders and the
# like) are installed by those scripts themselves when they run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev libwxbase3.2-1 libblkid-dev
  libewf-dev libvhdi-dev libqcow-dev ewf-tools qemu-utils fdisk
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  ntfs-3g sleuthkit dosfstools xz-utils gzip python3
  xvfb xauth imagemagick desktop-file-utils
  # tiffcp makes the carver tests' BigTIFF samples (tests/carve/samples).
  libtiff-tools
  # Everyday files for the deep scan's scenario volumes, and the tools
  # that open each one to check it (tests/scenarios); p7zip also reads back
  # the RAR archives the carver tests make.
  libimage-exiftool-perl libarchive-zip-perl ffmpeg poppler-utils qpdf
  p7zip-full unzip
  # The full mix's Word and Excel 97 files are converted by LibreOffice.
  libreoffice-writer-nogui libreoffice-calc-nogui
  zlib1g-dev
)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
