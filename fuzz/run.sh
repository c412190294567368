#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own folder and runs each
# for a bounded time on a scratch copy of its seeds (fuzz/corpus/<target>).
# Exits non-zero when any target finds a crash, a sanitizer report, a leak,
# a timeout or an out-of-memory; the input that did it is kept under
# <build>/findings/ and the log tail is printed.
#
# Usage: bash fuzz/run.sh [SECONDS_PER_TARGET]
#   SECONDS_PER_TARGET  default 60 (or $FUZZ_SECONDS)
#   $FUZZ_CARVE_SECONDS  per carver target, default a fifth of the above
#   $FUZZ_BUILD_DIR     default build-fuzz (ignored by git)
# Reproduce a finding: <build>/fuzz_volume <build>/findings/fuzz_volume-crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
targets=(fuzz_runlist fuzz_record fuzz_volume fuzz_lznt1 fuzz_paths fuzz_sources fuzz_deep)
# One target per carver, named from the list in fuzz/CMakeLists.txt; each
# validator is small, so it gets a shorter turn.
carve_seconds="${FUZZ_CARVE_SECONDS:-$(( (seconds + 4) / 5 ))}"
for format in $(sed -n 's/^set(CARVE_FUZZ_FORMATS\(.*\))$/\1/p' fuzz/CMakeLists.txt); do
  targets+=("fuzz_carve_${format,,}")
done

for tool in clang++ cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz/run.sh: needs $tool (bash scripts/setup-deps.sh)" >&2; exit 2; }
done

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

findings="$build/findings"
mkdir -p "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for target in "${targets[@]}"; do
  scratch="$(mktemp -d)"
  log="$build/$target.log"
  budget="$seconds"
  [[ "$target" == fuzz_carve_* ]] && budget="$carve_seconds"
  echo "== $target: ${budget} s"
  dict=()
  [[ "$target" == fuzz_record || "$target" == fuzz_volume ]] && dict=(-dict=fuzz/ntfs.dict)
  # New inputs go to the scratch folder (the first one named); the seeds
  # are only read.
  if "$build/$target" "$scratch" "fuzz/corpus/$target" "${dict[@]}" \
      -max_total_time="$budget" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | tr '\n' ' '
    echo
  else
    echo "FINDING in $target (log: $log):"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written|==[0-9]+==' "$log" | head -20
    grep -E '^    #[0-9]+ ' "$log" | head -25
    failed+=("$target")
  fi
  rm -rf "$scratch"
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}; inputs under $findings" >&2
  exit 1
fi
echo "fuzz: no findings in ${#targets[@]} targets"
