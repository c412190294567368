#!/usr/bin/env bash
# The source page's "Image file..." entry with a real NTFS image made by
# mkntfs and a file that is not NTFS. The image must come out unchanged.
# usage: run_image_test.sh KALVERO DRIVER_SO SHOTS_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
command -v mkntfs >/dev/null || { echo "SKIP: mkntfs (ntfs-3g) is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A whole disk, its NTFS volume in a partition: the engine logs where it
# found the volume, which on the source page must not become a box.
truncate -s 16M "$dir/volume.img"
mkntfs -F -Q -L Rescue -p 2048 "$dir/volume.img" >/dev/null 2>&1 || { echo "mkntfs failed"; exit 1; }
truncate -s 1M "$dir/rescue.img"
cat "$dir/volume.img" >>"$dir/rescue.img"
rm "$dir/volume.img"
echo 'start=2048, type=7' | sfdisk -q "$dir/rescue.img" >/dev/null 2>&1 || { echo "sfdisk failed"; exit 1; }
# The file that is not NTFS: an ext4 file system where mkfs.ext4 is at
# hand (what the page then names as the cause), else a FAT-looking start.
truncate -s 2M "$dir/notes.bin"
made=ext4
mkfs.ext4 -q -F "$dir/notes.bin" >/dev/null 2>&1 ||
  { made=-; { printf '\xEB\x3C\x90mkfs.fat'; head -c 65536 /dev/zero; } >"$dir/notes.bin"; }
before=$(sha256sum <"$dir/rescue.img")
"$here/run_gui_test.sh" "$1" "$2" "$3" 1366x768 en-image- image "$dir/rescue.img" "$dir/notes.bin" "$made"
status=$?
after=$(sha256sum <"$dir/rescue.img")
if [ "$before" != "$after" ]; then
  echo "FAILED: the image was changed"
  exit 1
fi
echo "image unchanged: $after"
exit $status
