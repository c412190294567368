#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the engine and
# command-line tests again under AddressSanitizer and UBSan, the fuzz targets,
# then the Windows build and its tests under wine (scripts/ci-windows.sh; the
# first run builds the Windows libraries, about half an hour).
# KALVERO_LINUX_ONLY=1 stops after the Linux part.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j2
if ! ctest --preset default -j2; then
  # The wizard's road tests drive a real window against its timers and a
  # worker thread; on a loaded machine one may miss a wait. Such a test runs
  # once more, alone; any other failure, or a second one, fails the run.
  failed="build/Testing/Temporary/LastTestsFailed.log"
  if [ ! -s "$failed" ] || cut -d: -f2 "$failed" | grep -qv '^gui_'; then exit 1; fi
  echo "test.sh: running the failed wizard tests once more: $(cut -d: -f2 "$failed" | tr '\n' ' ')"
  ctest --preset default --rerun-failed --output-on-failure
fi

cmake --preset asan -DKALVERO_BUILD_GUI=OFF >/dev/null
cmake --build --preset asan -j2
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2 -LE "gui|slow"

# Arbitrary bytes against the parsers and a whole scan and recovery, for a
# bounded time per target; any finding fails the run.
bash fuzz/run.sh "${FUZZ_SECONDS:-45}"

[ "${KALVERO_LINUX_ONLY:-0}" = 1 ] && exit 0
bash scripts/ci-windows.sh
