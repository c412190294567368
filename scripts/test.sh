#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the engine
# and command-line tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j2
ctest --preset default -j2

cmake --preset asan -DKALVERO_BUILD_GUI=OFF >/dev/null
cmake --build --preset asan -j2
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2 -LE "gui|slow"

# Arbitrary bytes against the parsers and a whole scan and recovery, for a
# bounded time per target; any finding fails the run.
bash fuzz/run.sh "${FUZZ_SECONDS:-45}"
