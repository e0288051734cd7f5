#!/usr/bin/env bash
# document.convert through /rpc with a converter that prints {} at once, calls per second on one
# keep-alive connection, beside spawning the same converter directly in a loop, in this run.
# Usage: bench/content/convert_rpc.sh [calls, default 500]
set -euo pipefail
cd "$(dirname "$0")/../.."
CALLS="${1:-500}"
source bench/lib/sidecar.sh
start_sidecar

printf '#!/bin/sh\necho "{}"\n' >"$WORK/converter"
chmod +x "$WORK/converter"
echo "doc" >"$WORK/doc.txt"

/usr/bin/python3 - "$PORT" "$CORVANE_BENCH_TOKEN" "$WORK/converter" "$WORK/doc.txt" "$CALLS" <<'PY'
import http.client, json, subprocess, sys, time
port, token, converter, doc, calls = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "document.convert",
                   "params": {"filePath": doc, "converterPath": converter}})
conn = http.client.HTTPConnection("127.0.0.1", int(port))
headers = {"x-sidecar-token": token, "Content-Type": "application/json"}

def rpc():
    conn.request("POST", "/rpc", body, headers)
    answer = json.loads(conn.getresponse().read())
    assert answer.get("result") == {}, answer

def direct():
    out = subprocess.run([converter, doc], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    assert json.loads(out.stdout) == {}

for warm in range(20):
    rpc(); direct()
rates = {}
for name, call in (("document.convert via /rpc", rpc), ("direct spawn", direct)):
    t0 = time.perf_counter()
    for _ in range(calls):
        call()
    rates[name] = calls / (time.perf_counter() - t0)
for name, rate in rates.items():
    print(f"{name:28s} {rate:9.1f} calls/s")
print(f"ratio {rates['document.convert via /rpc'] / rates['direct spawn']:.2f}x (target >= 0.8x)")
PY
