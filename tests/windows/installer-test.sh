#!/usr/bin/env bash
# Installs the Windows installer silently into a wine prefix, checks the
# programs, Start-menu shortcuts and Add/Remove programs entry, runs the
# installed kalvero-cli on the sample volume and starts the installed wizard
# (its window must appear), uninstalls silently and checks that all of it is
# gone again. Then checks that the portable zip holds the same two programs.
#   installer-test.sh WINEPREFIX Kalvero-X.Y.Z-setup.exe WIZARD.exe CLI.exe Kalvero-X.Y.Z-portable.zip SAMPLE.img.xz
set -euo pipefail
prefix=$1 installer=$2 wizard=$3 cli=$4 zip=$5 sample=$6
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"
wine_env_init "$prefix"

dir="$WINEPREFIX/drive_c/Program Files/Kalvero"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kalvero"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kalvero'
fail() { echo "FAILED: $*"; exit 1; }
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v {$1 = ""; $2 = ""; sub(/^ +/, ""); print}'; }
mentions() { python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); n = sys.argv[2]
sys.exit(0 if n.encode() in d or n.encode("utf-16-le") in d else 1)' "$1" "$2"; }
# Waits for a condition: the uninstaller copies itself away and returns at once.
wait_for() { for _ in $(seq 120); do "$@" && return 0; sleep 0.5; done; return 1; }
gone() { [ ! -e "$dir" ] && [ ! -e "$menu" ]; }

# A run that died half-way may have left an installation behind.
[ -f "$dir/uninstall.exe" ] && { wine "$dir/uninstall.exe" /S || true; wait_for gone || true; }

wine "$installer" /S || fail "the installer exited with $?"
cmp "$dir/kalvero.exe" "$wizard" || fail "kalvero.exe differs from the one built"
cmp "$dir/kalvero-cli.exe" "$cli" || fail "kalvero-cli.exe differs from the one built"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$menu/Kalvero.lnk" ] || fail "no Start-menu shortcut"
[ -f "$menu/Uninstall Kalvero.lnk" ] || fail "no Start-menu uninstall shortcut"
mentions "$menu/Kalvero.lnk" 'kalvero.exe' || fail "the shortcut does not start kalvero.exe"
[ "$(reg_value DisplayName)" = "Kalvero" ] || fail "no Add/Remove programs entry"
[ "$(reg_value UninstallString)" = '"C:\Program Files\Kalvero\uninstall.exe"' ] || fail "wrong UninstallString: $(reg_value UninstallString)"
echo "installed: programs, shortcuts and Add/Remove programs entry present"

# The installed programs run: the command line lists and recovers the sample.
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  for pid in $(ps -eo pid,args | awk '/Program Files.Kalvero.kalvero\.exe/ && !/awk/ {print $1}'); do kill "$pid" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work" "$WINEPREFIX/drive_c/kalvero-installed"
}
trap cleanup EXIT
xz -dkc "$sample" >"$work/sample.img"
wine "$dir/kalvero-cli.exe" list "$work/sample.img" >"$work/list.txt" 2>"$work/list.err" || fail "the installed kalvero-cli could not list the sample"
[ "$(wc -l <"$work/list.txt")" -eq 10 ] || fail "the installed kalvero-cli listed $(wc -l <"$work/list.txt") files, not 10"
wine "$dir/kalvero-cli.exe" recover "$work/sample.img" 'C:\kalvero-installed' --all >/dev/null 2>&1 || fail "the installed kalvero-cli could not recover"
[ "$(ls "$WINEPREFIX/drive_c/kalvero-installed" | wc -l)" -eq 10 ] || fail "the installed kalvero-cli did not recover 10 files"
echo "installed kalvero-cli: lists and recovers the sample"

# The installed wizard starts: its language dialog opens on the display.
if [ -f "$WINEPREFIX/.xvfb.display" ]; then
  DISPLAY=$(cat "$WINEPREFIX/.xvfb.display")
else
  n=95
  while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
export DISPLAY
wine "$dir/kalvero.exe" </dev/null >"$work/wizard.log" 2>&1 &
shown() { xwininfo -root -tree 2>/dev/null | grep -q '"kalvero.exe"'; }
wait_for shown || { cat "$work/wizard.log"; fail "the installed wizard opened no window"; }
echo "installed wizard: its window is shown"
for pid in $(ps -eo pid,args | awk '/Program Files.Kalvero.kalvero\.exe/ && !/awk/ {print $1}'); do kill "$pid" 2>/dev/null || true; done
wait_for sh -c '! ps -eo args | grep -q "Program Files.Kalvero.kalvero\.exe"' || true

wine "$dir/uninstall.exe" /S || fail "the uninstaller exited with $?"
wait_for gone || fail "files or shortcuts left after uninstalling: $(find "$dir" "$menu" 2>/dev/null | tr '\n' ' ')"
[ -z "$(reg_value DisplayName)" ] || fail "the Add/Remove programs entry is left"
echo "uninstalled: nothing left"

python3 - "$zip" "$wizard" "$cli" <<'PY' || fail "the portable zip does not hold the programs built"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert sorted(n for n in z.namelist() if not n.endswith("/")) == ["Kalvero/kalvero-cli.exe", "Kalvero/kalvero.exe"]
assert z.read("Kalvero/kalvero.exe") == open(sys.argv[2], "rb").read()
assert z.read("Kalvero/kalvero-cli.exe") == open(sys.argv[3], "rb").read()
PY
echo "portable zip: both programs"
