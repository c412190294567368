#!/usr/bin/env bash
# The source page with a real NTFS volume on a loop device: listed with label,
# path, size and icon; accepted with read rights; refused with the page's error
# box for a user without them. Needs root and working loop devices; the test is
# skipped (exit code 77) where they are missing. The volume's image must come
# out unchanged.
# usage: run_device_tests.sh KALVERO DRIVER_SO SHOTS_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
kalvero=$1 driver=$2 shots=$3
[ "$(id -u)" -eq 0 ] || { echo "SKIP: loop devices need root"; exit 77; }
for tool in losetup mkntfs setpriv blkid; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

dir=$(mktemp -d)
chmod 755 "$dir"
device=""
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted"
  [ -n "$device" ] && losetup -d "$device"
  rm -rf "$dir"
}
trap cleanup EXIT

truncate -s 32M "$dir/volume.img"
mkntfs -F -Q -L KalveroLoop "$dir/volume.img" >/dev/null 2>&1 || { echo "mkntfs failed"; exit 1; }
before=$(sha256sum <"$dir/volume.img")
device=$(losetup -f --show "$dir/volume.img" 2>/dev/null) || device=""
if [ -z "$device" ]; then
  echo "SKIP: loop devices cannot be attached on this machine"
  exit 77
fi
echo "attached $dir/volume.img as $device"
# Refresh blkid's cache: an unprivileged user can't probe the device and
# learns its label and type from there.
blkid "$device" >/dev/null

status=0
"$here/run_gui_test.sh" "$kalvero" "$driver" "$shots" 1366x768 en-loop- device "$device" KalveroLoop "32 MB" || status=1

if id nobody >/dev/null 2>&1; then
  home="$dir/home"
  mkdir -p "$home/shots" "$dir/bin" && chown -R nobody "$home"
  # The build folder may be out of the user's reach (a clone under /root).
  cp "$kalvero" "$driver" "$dir/bin/" && chmod -R a+rX "$dir/bin"
  KALVERO_TEST_WRAPPER="setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups env HOME=$home" \
    "$here/run_gui_test.sh" "$dir/bin/$(basename "$kalvero")" "$dir/bin/$(basename "$driver")" "$home/shots" \
    1366x768 en-nobody- denied "$device" || status=1
  cp "$home"/shots/*.png "$shots"/ 2>/dev/null
else
  echo "no user 'nobody': the access-denied case is not run"
fi

# The Desktop entry: a user whose Desktop folder is on the volume, mounted
# read-only through ntfs-3g.
if command -v ntfs-3g >/dev/null && [ -e /dev/fuse ] && mkdir -p "$dir/mnt" "$dir/xdg" &&
   ntfs-3g -o ro "$device" "$dir/mnt" 2>/dev/null; then
  mounted="$dir/mnt"
  printf 'XDG_DESKTOP_DIR="%s"\n' "$mounted" >"$dir/xdg/user-dirs.dirs"
  KALVERO_TEST_WRAPPER="env XDG_CONFIG_HOME=$dir/xdg" \
    "$here/run_gui_test.sh" "$kalvero" "$driver" "$shots" 1366x768 en-desktop- desktop "$device" || status=1
  umount "$mounted" && mounted=""
else
  echo "ntfs-3g cannot mount the volume here: the Desktop entry is not run"
fi

after=$(sha256sum <"$dir/volume.img")
if [ "$before" != "$after" ]; then
  echo "FAILED: the volume was changed"
  exit 1
fi
echo "volume unchanged: $after"
exit $status
