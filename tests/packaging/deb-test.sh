#!/usr/bin/env bash
# Builds the .deb from a finished build folder, installs it on this machine,
# runs the installed kalvero-cli on the sample volume (the image must come out
# unchanged and the listing must equal the build's own), checks the desktop
# entry, polkit policy and man page, removes the package and checks that its
# files are gone. Needs root (77 = skipped).
#   deb-test.sh BUILD_DIR sample-ntfs.img.xz BUILT_KALVERO_CLI HAS_WIZARD(0|1)
set -euo pipefail
build=$1 sample=$2 built_cli=$3 has_wizard=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
fail() { echo "FAILED: $*"; exit 1; }

tmp=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 1 ] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kalvero >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(find "$tmp/out" -maxdepth 1 -name 'kalvero_*.deb' | head -1)
[ -n "$deb" ] || fail "no kalvero_*.deb in $tmp/out"
echo "built $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no shared-library dependencies computed"

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 \
  || { cat "$tmp/apt.log"; fail "apt-get install"; }
files=$(dpkg -L kalvero)
expected=(/usr/bin/kalvero-cli /usr/share/man/man1/kalvero-cli.1.gz)
if [ "$has_wizard" = 1 ]; then
  expected+=(/usr/bin/kalvero /usr/share/applications/kalvero.desktop
    /usr/share/polkit-1/actions/org.kalvero.wizard.policy /usr/share/icons/hicolor/256x256/apps/kalvero.png)
fi
for f in "${expected[@]}"; do
  grep -qx "$f" <<<"$files" || fail "$f is not in the package"
  [ -e "$f" ] || fail "$f was not installed"
done

# The installed program does what the built one does, and only reads.
xz -dkc "$sample" >"$tmp/sample.img"
before=$(sha256sum <"$tmp/sample.img")
/usr/bin/kalvero-cli list "$tmp/sample.img" >"$tmp/installed.txt" 2>/dev/null || fail "installed kalvero-cli list exited with $?"
"$built_cli" list "$tmp/sample.img" >"$tmp/built.txt" 2>/dev/null
[ -s "$tmp/installed.txt" ] || fail "the installed kalvero-cli listed nothing"
cmp -s "$tmp/installed.txt" "$tmp/built.txt" || fail "installed and built kalvero-cli list differently"
[ "$(sha256sum <"$tmp/sample.img")" = "$before" ] || fail "the sample image changed"
set +e; /usr/bin/kalvero-cli list >/dev/null 2>&1; rc=$?; set -e
[ "$rc" = 2 ] || fail "a usage error exited with $rc, not 2"
echo "installed kalvero-cli lists $(wc -l <"$tmp/installed.txt") deleted files, as the built one does"

if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l /usr/share/man/man1/kalvero-cli.1.gz 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page warnings: $warnings"
  MANWIDTH=80 man -l /usr/share/man/man1/kalvero-cli.1.gz 2>/dev/null | grep -q 'EXIT STATUS' || fail "man page does not render"
fi

if [ "$has_wizard" = 1 ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/kalvero.desktop || fail "desktop entry"
  else
    echo "desktop-file-validate not installed: desktop entry not validated"
  fi
  # pkexec runs the program only if its path is the policy's exec.path, and
  # keeps DISPLAY/XAUTHORITY only if the policy allows a GUI.
  python3 - <<'PY' || fail "desktop entry and polkit policy do not fit together"
import configparser, shlex, xml.etree.ElementTree as ET
entry = configparser.ConfigParser(interpolation=None)
entry.read("/usr/share/applications/kalvero.desktop")
argv = shlex.split(entry["Desktop Entry"]["Exec"])
assert argv[0] == "pkexec", argv
action = ET.parse("/usr/share/polkit-1/actions/org.kalvero.wizard.policy").getroot().find("action")
notes = {a.get("key"): a.text for a in action.findall("annotate")}
assert notes["org.freedesktop.policykit.exec.path"] == argv[1] == "/usr/bin/kalvero", (notes, argv)
assert notes["org.freedesktop.policykit.exec.allow_gui"] == "true", notes
PY
fi
echo "desktop entry, polkit policy and man page are fine"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kalvero >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get purge"; }
installed=0
dpkg -s kalvero >/dev/null 2>&1 && fail "the package is still installed"
for f in "${expected[@]}"; do [ ! -e "$f" ] || fail "$f is left after removing the package"; done
echo "removed: no file left"
