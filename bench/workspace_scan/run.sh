#!/usr/bin/env bash
# Directory scan: scan_workspace beside GNU find, and its walk by descriptors beside the walk by
# paths it replaced, on a generated tree of 100,000 entries up to 12 deep; then on a running sidecar the workspace.scan and get_project_map round trips over /rpc
# on that tree and storage.get_stats over a knowledge folder of 100,000 files (best of three
# each; du -sb on the same folder for scale).
# Usage: bench/workspace_scan/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target bench_workspace_scan corvane-sidecar -j"$(nproc)" >/dev/null
source bench/lib/sidecar.sh
"$BUILD_DIR/bench_workspace_scan" "$WORK/ws"

/usr/bin/python3 - "$WORK/kb" <<'PY'
import os, sys
kb = sys.argv[1]
for d in range(100):
    folder = os.path.join(kb, f"area-{d}")
    os.makedirs(folder)
    for i in range(1000):
        with open(os.path.join(folder, f"TASK-{d}-{i}.md"), "wb") as f:
            f.write(b"x" * ((d * 1000 + i) % 3000))
PY
start_sidecar
sqlite3 "$WORK/data.db" "INSERT OR REPLACE INTO preferences(key, value) VALUES ('knowledge_base_path', '\"$WORK/kb\"')"

/usr/bin/python3 - "$PORT" "$CORVANE_BENCH_TOKEN" "$WORK" <<'PY'
import json, subprocess, sys, time, urllib.request
port, token, work = sys.argv[1], sys.argv[2], sys.argv[3]

def call(method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/rpc", data=body,
                                 headers={"Content-Type": "application/json", "x-sidecar-token": token})
    start = time.perf_counter()
    with urllib.request.urlopen(req) as resp:
        data = resp.read()
    seconds = time.perf_counter() - start
    answer = json.loads(data)
    if "error" in answer:
        sys.exit(f"{method}: {answer['error']}")
    return seconds, len(data), answer["result"]

def best(method, params):
    runs = [call(method, params) for _ in range(3)]
    return min(runs, key=lambda r: r[0])

s, size, r = best("workspace.scan", {"path": f"{work}/ws", "options": {"max_depth": 13}})
print(f"workspace.scan over /rpc     {s * 1e3:8.1f} ms  {r['total_files'] + r['total_dirs']} entries, {size / 1e6:.1f} MB answer")
s, size, r = best("get_project_map", {"path": f"{work}/ws"})
print(f"get_project_map over /rpc    {s * 1e3:8.1f} ms  {size / 1e3:.1f} kB answer (default depth, folders only)")
s, size, r = best("storage.get_stats", {})
print(f"storage.get_stats over /rpc  {s * 1e3:8.1f} ms  knowledge folder of 100,000 files, {r['knowledgeBaseBytes']} bytes")
start = time.perf_counter()
du = subprocess.run(["du", "-sb", f"{work}/kb"], capture_output=True, text=True, check=True).stdout.split()[0]
print(f"du -sb on the same folder    {(time.perf_counter() - start) * 1e3:8.1f} ms  {du} bytes (folders included)")
PY
