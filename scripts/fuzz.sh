#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ in the instrumented build (clang, libFuzzer, AddressSanitizer,
# UBSan) of build-asan/, which the sanitizer suite shares, and runs each for the given number of
# seconds (default 60).
# Exits non-zero when any target crashes, leaks or trips a sanitizer, and prints the
# reproducer's path. Targets run side by side, as many as the cores hold.
# FUZZ_JOBS=N runs N jobs per target (for long runs on all cores);
# FUZZ_TARGETS="a b" runs only those targets. FUZZ_RUNS=N with FUZZ_SEED=S makes a pass
# repeatable (N inputs from seed S instead of a time).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-1}"
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
limit+=(-seed="${FUZZ_SEED:-0}")

export CORVANE_SANITIZE=1 BUILD_DIR="${BUILD_DIR:-build-asan}"
CORVANE_BUILD_TARGETS=fuzz_targets ./scripts/setup.sh
bin="$BUILD_DIR"
# The runs' corpora, reproducers, logs and reports.
build="$BUILD_DIR/fuzz"

# Each target's longest input reaches past twice the largest internal block, piece or chunk of
# the reader it drives, so that sizes around each (b-1, b, b+1 up to 2b+1) can be met: 64 KiB is
# the largest block of the YAML document's arena, the JSON writer's long-text size and the file
# reader's chunk; the line splitter keeps a long line's buffer up to 1 MiB. The seeds hold
# inputs of the sizes people write (a 9 KB prompt, a 20 KB skill, a 100 KB answer), so a pass
# meets those sizes from its first run on.
max_len_of() {
  case "$1" in
    ndjson_lines) echo $(( 2 * 1024 * 1024 + 4096 )) ;;
    *) echo $(( 2 * 64 * 1024 + 4096 )) ;;
  esac
}

targets="${FUZZ_TARGETS:-$(for f in fuzz/*.cpp; do basename "$f" .cpp; done)}"

# Runs one target; its report goes to $build/$name.report, and the file $build/$name.failed
# marks a crash, leak or sanitizer report.
run_target() {
  local name="$1" corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
  local log="$build/$1.log" report="$build/$1.report" status=0
  mkdir -p "$corpus" "$artifacts"
  rm -f "$build/$name.failed"
  local seeds=() dict=() fork=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  [ -f "fuzz/dict/$name.dict" ] && dict+=("-dict=fuzz/dict/$name.dict")
  [ "$jobs" -gt 1 ] && fork+=(-fork="$jobs" -ignore_crashes=0)
  "$bin/fuzz_$name" "${fork[@]}" "${limit[@]}" -max_len="$(max_len_of "$name")" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "${dict[@]}" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  {
    if [ -n "${FUZZ_RUNS:-}" ]; then echo "fuzz: $name for $FUZZ_RUNS runs"; else echo "fuzz: $name for ${seconds}s"; fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+.*cov: ' "$log" | tail -n 4 | sed 's/^/  /' || true
    if [ "$status" != 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
      touch "$build/$name.failed"
      echo "fuzz: $name FAILED (exit $status); log: $log"
      for repro in "$artifacts"*; do [ -f "$repro" ] && echo "  reproducer: $repro"; done
    fi
  } >"$report"
}

# As many targets at once as the cores hold at the chosen number of jobs each.
slots=$(( $(nproc) / jobs ))
[ "$slots" -lt 1 ] && slots=1
running=0
for name in $targets; do
  if [ "$running" -ge "$slots" ]; then wait -n || true; running=$((running - 1)); fi
  run_target "$name" &
  running=$((running + 1))
done
wait

failed=0
for name in $targets; do
  cat "$build/$name.report"
  [ -f "$build/$name.failed" ] && failed=1
done
exit "$failed"
