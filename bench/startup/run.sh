#!/usr/bin/env bash
# Start-up: time from exec to the port file on a fresh database (median of 15 starts), and the
# idle resident memory of a started sidecar. Targets: under 30 ms, under 15 MiB.
# Usage: bench/startup/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${CORVANE_SIDECAR_BIN:-${BUILD_DIR:-build}/corvane-sidecar}"
/usr/bin/python3 - "$BIN" <<'PY'
import os, shutil, subprocess, sys, tempfile, time
bin_ = sys.argv[1]
work = tempfile.mkdtemp()
times, rss = [], []
try:
    for i in range(15):
        run = os.path.join(work, str(i))
        os.mkdir(run)
        pf = os.path.join(run, "port")
        t0 = time.perf_counter()
        p = subprocess.Popen([bin_, "--secret", "x", "--port-file", pf, "--db-path", os.path.join(run, "data.db")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not (os.path.exists(pf) and os.path.getsize(pf) > 0):
            time.sleep(0.0002)
        times.append((time.perf_counter() - t0) * 1000)
        time.sleep(0.3)  # idle: whatever start-up left running has settled
        with open(f"/proc/{p.pid}/status") as f:
            rss.append(next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024)
        p.kill(); p.wait()
finally:
    shutil.rmtree(work)
times.sort(); rss.sort()
print(f"start-up to port file (fresh database): median {times[len(times)//2]:.1f} ms, max {times[-1]:.1f} ms (target < 30 ms)")
print(f"idle RSS: median {rss[len(rss)//2]:.1f} MiB (target < 15 MiB)")
PY
