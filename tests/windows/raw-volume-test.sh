#!/usr/bin/env bash
# Reads the sample NTFS volume as the raw drive \\.\X: under wine: the image
# goes on a read-only loop device, wine-env.sh map-drive gives it a drive
# letter, and WindowsBuild.RawVolumeReadsTheBootSector opens and reads it.
# The image must come out unchanged. Needs root for losetup (77 = skipped).
#   raw-volume-test.sh WINEPREFIX windows_build_tests.exe sample-ntfs.img.xz
set -euo pipefail
prefix=$1 exe=$2 sample=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v losetup >/dev/null; then
  echo "skipped: needs root and losetup"
  exit 77
fi
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

tmp=$(mktemp -d)
cleanup() { wine_env_unmap_drive "$WINEPREFIX" x; rm -rf "$tmp"; }
wine_env_init "$prefix"
trap cleanup EXIT
xz -dkc "$sample" >"$tmp/volume.img"
before=$(sha256sum <"$tmp/volume.img")

loop=$(wine_env_map_drive "$WINEPREFIX" x "$tmp/volume.img")
echo "X: is $loop"
KALVERO_TEST_RAW_DRIVE=X wine_env_run "$WINEPREFIX" "$exe" --gtest_filter=WindowsBuild.RawVolumeReadsTheBootSector \
  | tee "$tmp/out.txt"
# A skip would also pass; the read must really have happened.
grep -q '^\[  PASSED  \] 1 test' "$tmp/out.txt"
! grep -q 'SKIPPED' "$tmp/out.txt"
[ "$(sha256sum <"$tmp/volume.img")" = "$before" ] || { echo "the volume image changed"; exit 1; }
echo "the volume image is unchanged"
