#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UBSan) in
# build-fuzz/ and runs each for the given number of seconds (default 60).
# Exits non-zero when any target crashes, leaks or trips a sanitizer, and prints the
# reproducer's path. FUZZ_JOBS=N runs N jobs per target (for long runs on all cores);
# FUZZ_TARGETS="a b" runs only those targets. FUZZ_RUNS=N with FUZZ_SEED=S makes a pass
# repeatable (N inputs from seed S instead of a time), as CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-1}"
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
limit+=(-seed="${FUZZ_SEED:-0}")

CORVANE_SETUP_BUILD=0 ./scripts/setup.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Release without NDEBUG: the assertions stay on while fuzzing.
build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
    -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
    -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzz_targets -j"$(nproc)"

targets="${FUZZ_TARGETS:-$(for f in fuzz/*.cpp; do basename "$f" .cpp; done)}"
failed=0
for name in $targets; do
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict+=("-dict=fuzz/dict/$name.dict")
  log="$build/$name.log"
  if [ -n "${FUZZ_RUNS:-}" ]; then echo "fuzz: $name for $FUZZ_RUNS runs"; else echo "fuzz: $name for ${seconds}s"; fi
  status=0
  if [ "$jobs" -gt 1 ]; then
    "$build/fuzz_$name" -fork="$jobs" -ignore_crashes=0 "${limit[@]}" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$artifacts" -print_final_stats=1 "${dict[@]}" \
      "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  else
    "$build/fuzz_$name" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "${dict[@]}" \
      "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|cov: ' "$log" | tail -n 4 | sed 's/^/  /'
  if [ "$status" != 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    failed=1
    echo "fuzz: $name FAILED (exit $status); log: $log"
    for repro in "$artifacts"*; do [ -f "$repro" ] && echo "  reproducer: $repro"; done
  fi
done
exit "$failed"
