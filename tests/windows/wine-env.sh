#!/usr/bin/env bash
# Runs Windows builds of Kalvero under wine, in a wine prefix of their own.
#
#   wine-env.sh init PREFIX              make the prefix (once; later calls return at once)
#   wine-env.sh start PREFIX [--xvfb]    start a persistent wineserver (and Xvfb for GUI runs)
#   wine-env.sh run PREFIX EXE [ARGS]    run a program (makes the prefix if needed)
#   wine-env.sh map-drive PREFIX X IMAGE give the prefix a raw drive X: backed by IMAGE, read-only
#   wine-env.sh unmap-drive PREFIX X     take it away again and free its loop device
#   wine-env.sh stop PREFIX              stop the wineserver, Xvfb and any mapped drives
#
# Sourcing the file instead defines the same steps as functions
# (wine_env_init, wine_env_start, ...); wine_env_start then exports DISPLAY
# into the caller when it starts Xvfb.
#
# What this setup works around:
# - Without a persistent server each wine start sets up and tears down a
#   wineserver: a handful of tests take half a minute instead of two seconds.
# - wine leaves background services (services.exe, explorer.exe) running
#   with the standard handles of whoever started them first; that first
#   start goes to /dev/null so they do not hold ctest's output pipe open.
# - A crash opens winedbg's dialog, which blocks forever under a display;
#   ShowCrashDialog=0 makes it print and exit instead.
# - winemenubuilder would turn Start-menu shortcuts made inside the prefix
#   into .desktop files in the real home folder; mono and gecko installers
#   would ask questions during wineboot. All are switched off.
# - A drive letter alone (dosdevices/x:) is a folder: \\.\X: opened on it
#   gives a fake device whose reads fail with error 66. The "x::" link names
#   the device that \\.\X: reads.

wine_env_vars() {
  export WINEPREFIX=$1
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
  export WINEARCH=win64
}

wine_env_init() {
  local prefix
  prefix=$(mkdir -p "$1" && cd "$1" && pwd)
  wine_env_vars "$prefix"
  [ -f "$prefix/.kalvero-ready" ] && return 0
  (
    # Parallel tests may all find the prefix missing; one makes it.
    flock 8
    [ -f "$prefix/.kalvero-ready" ] && exit 0
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.kalvero-ready"
  ) 8>"$prefix.lock"
}

wine_env_start() {
  local prefix=$1 xvfb=${2:-}
  wine_env_init "$prefix"
  prefix=$WINEPREFIX
  # A pid file left by a run that was killed names a server that is gone.
  if [ -f "$prefix/.xvfb.pid" ] && ! kill -0 "$(cat "$prefix/.xvfb.pid")" 2>/dev/null; then
    rm -f "$prefix/.xvfb.pid" "$prefix/.xvfb.display"
  fi
  if [ "$xvfb" = "--xvfb" ] && [ ! -f "$prefix/.xvfb.pid" ]; then
    # Xvfb picks a free display itself and writes its number once it
    # listens: choosing one by its lock file raced with other runs starting
    # theirs, and the loser's programs ran on the winner's server until that
    # went away.
    local number="$prefix/.xvfb.number"
    rm -f "$number"
    # Room for the wizard's road, whose wine desktop takes a laptop
    # screen's size (1366x768 is wider than 1280).
    Xvfb -displayfd 9 -screen 0 1920x1200x24 -nolisten tcp 9>"$number" >/dev/null 2>&1 &
    echo $! >"$prefix/.xvfb.pid"
    for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
    if [ ! -s "$number" ]; then
      echo "wine-env.sh: Xvfb did not start" >&2
      kill "$(cat "$prefix/.xvfb.pid")" 2>/dev/null || true
      rm -f "$prefix/.xvfb.pid" "$number"
      return 1
    fi
    echo ":$(tr -d '[:space:]' <"$number")" >"$prefix/.xvfb.display"
    rm -f "$number"
  fi
  if [ -f "$prefix/.xvfb.display" ]; then
    DISPLAY=$(cat "$prefix/.xvfb.display")
    export DISPLAY
  fi
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  # Starts the prefix's background services with no pipe of ours attached.
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

wine_env_run() {
  local prefix=$1
  shift
  wine_env_init "$prefix"
  [ -f "$WINEPREFIX/.xvfb.display" ] && DISPLAY=$(cat "$WINEPREFIX/.xvfb.display") && export DISPLAY
  local a
  for a in "$@"; do
    if [ "$a" = "--gtest_list_tests" ]; then
      # Text-mode stdout ends lines with CR LF; gtest_discover_tests would
      # take the CR into every test name.
      (set -o pipefail; wine "$@" | tr -d '\r')
      return
    fi
  done
  wine "$@"
}

wine_env_map_drive() {
  local prefix=$1 letter image=$3 loop
  letter=$(echo "$2" | tr 'A-Z' 'a-z')
  wine_env_init "$prefix"
  prefix=$WINEPREFIX
  wine_env_unmap_drive "$prefix" "$letter"
  loop=$(losetup -r -f --show "$image")
  mkdir -p "$prefix/drive-$letter"
  ln -sfn "$prefix/drive-$letter" "$prefix/dosdevices/$letter:"
  ln -sfn "$loop" "$prefix/dosdevices/$letter::"
  echo "$loop"
}

wine_env_unmap_drive() {
  local prefix=$1 letter loop
  letter=$(echo "$2" | tr 'A-Z' 'a-z')
  if [ -L "$prefix/dosdevices/$letter::" ]; then
    loop=$(readlink "$prefix/dosdevices/$letter::")
    rm -f "$prefix/dosdevices/$letter::" "$prefix/dosdevices/$letter:"
    case $loop in /dev/loop*) losetup -d "$loop" 2>/dev/null || true ;; esac
  fi
}

wine_env_stop() {
  local prefix=$1 link
  [ -d "$prefix" ] || return 0
  prefix=$(cd "$prefix" && pwd)
  wine_env_vars "$prefix"
  for link in "$prefix"/dosdevices/?::; do
    [ -L "$link" ] || continue
    link=${link##*/}
    wine_env_unmap_drive "$prefix" "${link%::}"
  done
  wineserver -k 2>/dev/null || true
  if [ -f "$prefix/.xvfb.pid" ]; then
    kill "$(cat "$prefix/.xvfb.pid")" 2>/dev/null || true
    rm -f "$prefix/.xvfb.pid" "$prefix/.xvfb.display"
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  command=${1:-}
  [ $# -ge 2 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
  shift
  case $command in
    init) wine_env_init "$@" ;;
    start) wine_env_start "$@" ;;
    run) wine_env_run "$@" ;;
    map-drive) wine_env_map_drive "$@" ;;
    unmap-drive) wine_env_unmap_drive "$@" ;;
    stop) wine_env_stop "$@" ;;
    *) sed -n '2,10p' "$0" >&2; exit 2 ;;
  esac
fi
