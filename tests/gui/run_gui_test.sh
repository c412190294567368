#!/usr/bin/env bash
# Runs the real kalvero under a private Xvfb with the test driver preloaded.
# usage: run_gui_test.sh KALVERO DRIVER_SO SHOTS_DIR SCREEN PREFIX SCENARIO...
# SCREEN is WIDTHxHEIGHT. Passes when kalvero ends with code 0 and the driver
# reports that every check passed. Extra environment for kalvero (for example
# to run it as another user) comes in through KALVERO_TEST_WRAPPER; the
# system's locale is KALVERO_TEST_LOCALE (C.UTF-8 unless given).
set -u
kalvero=$1 driver=$2 shots=$3 screen=$4 prefix=$5
shift 5
scenario="$*"

for tool in xvfb-run Xvfb import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
mkdir -p "$shots"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# -ac: clients of another user (see KALVERO_TEST_WRAPPER) may connect too.
timeout 120 xvfb-run -a -s "-screen 0 ${screen}x24 -ac" \
  ${KALVERO_TEST_WRAPPER:-} env NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LC_ALL="${KALVERO_TEST_LOCALE:-C.UTF-8}" \
    KALVERO_TEST_SCENARIO="$scenario" KALVERO_TEST_SHOTS="$shots" KALVERO_TEST_PREFIX="$prefix" \
    LD_PRELOAD="$driver" "$kalvero" >"$log" 2>&1
status=$?
grep -E '^DRIVER' "$log"
if grep -q '^DRIVER FAIL' "$log" || ! grep -q '^DRIVER DONE' "$log" || [ "$status" -ne 0 ]; then
  echo "--- kalvero output (exit code $status) ---"
  cat "$log"
  echo "FAILED: scenario '$scenario'"
  exit 1
fi
echo "passed: scenario '$scenario' (exit code 0)"
