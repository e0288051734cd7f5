#!/usr/bin/env bash
# Drives ping over keep-alive HTTP with wrk at 1, 16 and 64 connections and prints
# requests/s with p50/p99 latency, then the time from start to the port file.
# Usage: bench/rpc_ping/run.sh [seconds per run, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
SECS="${1:-5}"
source bench/lib/sidecar.sh
start_sidecar

printf '%-12s %12s %10s %10s\n' connections requests/s p50 p99
for c in 1 16 64; do
  threads=$(( c < 4 ? c : 4 ))
  read -r rps p50 p99 errors < <(wrk_figures -t"$threads" -c"$c" -d"${SECS}s" -s bench/rpc_ping/ping.lua)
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
