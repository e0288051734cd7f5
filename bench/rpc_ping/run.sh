#!/usr/bin/env bash
# Drives ping over keep-alive HTTP with wrk at 1, 16 and 64 connections and prints
# requests/s with p50/p99 latency, then the time from start to the port file.
# Usage: bench/rpc_ping/run.sh [seconds per run, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${CORVANE_SIDECAR_BIN:-${BUILD_DIR:-build}/corvane-sidecar}"
SECS="${1:-5}"
WORK=$(mktemp -d)
trap 'kill "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT

export CORVANE_BENCH_TOKEN=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
# Logs go to a file: the per-request debug line is part of the measured cost.
"$BIN" --secret "$CORVANE_BENCH_TOKEN" --port-file "$WORK/port" --db-path "$WORK/data.db" >"$WORK/log" 2>&1 &
PID=$!
for _ in $(seq 200); do [ -s "$WORK/port" ] && break; sleep 0.01; done
PORT=$(cat "$WORK/port")

printf '%-12s %12s %10s %10s\n' connections requests/s p50 p99
for c in 1 16 64; do
  threads=$(( c < 4 ? c : 4 ))
  out=$(wrk -t"$threads" -c"$c" -d"${SECS}s" --latency -s bench/rpc_ping/ping.lua "http://127.0.0.1:$PORT")
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
  printf '%-12s %12s %10s %10s %s\n' "$c" "$rps" "$p50" "$p99" "$errors"
done
kill "$PID"; wait "$PID" 2>/dev/null || true

# Start-up to port file, median of 20 starts.
/usr/bin/python3 - "$BIN" "$WORK" <<'PY'
import os, subprocess, sys, time
bin_, work = sys.argv[1], sys.argv[2]
times = []
for i in range(20):
    pf = os.path.join(work, f"port{i}")
    t0 = time.perf_counter()
    p = subprocess.Popen([bin_, "--secret", "x", "--port-file", pf, "--db-path", os.path.join(work, "s.db")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not (os.path.exists(pf) and os.path.getsize(pf) > 0):
        time.sleep(0.0002)
    times.append((time.perf_counter() - t0) * 1000)
    p.kill(); p.wait()
times.sort()
print(f"start-up to port file: median {times[len(times)//2]:.1f} ms, max {times[-1]:.1f} ms")
PY
