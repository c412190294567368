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
#   $FUZZ_JOBS          targets run side by side, default the number of cores
# Reproduce a finding: <build>/fuzz_volume <build>/findings/fuzz_volume-crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
targets=(fuzz_runlist fuzz_record fuzz_volume fuzz_lznt1 fuzz_paths fuzz_sources fuzz_deep fuzz_index_names)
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

# Each target runs on one core for its whole budget; with more cores,
# several run side by side so the run's length shrinks, not their turns.
jobs="${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}"
(( jobs >= 1 )) || jobs=1

run_target() {
  local target="$1" scratch log budget dict=()
  scratch="$(mktemp -d)"
  log="$build/$target.log"
  budget="$seconds"
  [[ "$target" == fuzz_carve_* ]] && budget="$carve_seconds"
  [[ "$target" == fuzz_record || "$target" == fuzz_volume ]] && dict=(-dict=fuzz/ntfs.dict)
  # New inputs go to the scratch folder (the first one named); the seeds
  # are only read.
  if "$build/$target" "$scratch" "fuzz/corpus/$target" "${dict[@]}" \
      -max_total_time="$budget" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 >"$log" 2>&1; then
    { echo "== $target: ${budget} s"
      grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | tr '\n' ' ' || true
      echo; } >"$build/$target.summary"
    rm -rf "$scratch"
    return 0
  fi
  { echo "== $target: ${budget} s"
    echo "FINDING in $target (log: $log):"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written|==[0-9]+==' "$log" | head -20 || true
    grep -E '^    #[0-9]+ ' "$log" | head -25 || true
    echo failed >"$build/$target.failed"; } >"$build/$target.summary"
  rm -rf "$scratch"
  return 1
}

echo "fuzz: ${#targets[@]} targets, $jobs at a time"
for target in "${targets[@]}"; do
  rm -f "$build/$target.summary" "$build/$target.failed"
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_target "$target" &
done
wait || true

# Summaries in the targets' order, whichever finished first. A target that
# left no summary died in this script, which counts as failing too.
failed=()
for target in "${targets[@]}"; do
  if [[ -f "$build/$target.summary" ]]; then cat "$build/$target.summary"; else echo "== $target: no summary"; fi
  [[ -f "$build/$target.summary" && ! -f "$build/$target.failed" ]] || failed+=("$target")
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}; inputs under $findings" >&2
  exit 1
fi
echo "fuzz: no findings in ${#targets[@]} targets"
