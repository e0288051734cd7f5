#!/usr/bin/env bash
# tools/call agent_list through /mcp in one session (16 connections) beside agent.list over /rpc
# and beside the protocol library's own smallest server (one tool answering "[]"), all in one
# run; then the sidecar's resident memory before and after 1,000 sessions opened and deleted.
# Usage: bench/mcp/run.sh [seconds per run, default 5]   (needs tests/mcp_peer installed)
set -euo pipefail
cd "$(dirname "$0")/../.."
SECS="${1:-5}"
source bench/lib/sidecar.sh
start_sidecar
SIDECAR_PORT=$PORT

# Opens a session on the server at port $1 (sending the token when $2 is set); prints its id.
open_session() {
  curl -s -D - -o /dev/null -H "x-sidecar-token: ${2:-}" -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' \
    -d '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
    "http://127.0.0.1:$1/mcp" | awk 'tolower($1) == "mcp-session-id:" {print $2}' | tr -d '\r'
}

printf '%-28s %12s %10s %10s\n' "16 connections" calls/s p50 p99
export CORVANE_BENCH_SESSION=$(open_session "$SIDECAR_PORT" "$CORVANE_BENCH_TOKEN")
read -r mcp_rps p50 p99 errors < <(wrk_figures -t4 -c16 -d"${SECS}s" -s bench/mcp/call.lua)
printf '%-28s %12s %10s %10s %s\n' "sidecar /mcp tools/call" "$mcp_rps" "$p50" "$p99" "$errors"
read -r rpc_rps p50 p99 errors < <(wrk_figures -t4 -c16 -d"${SECS}s" -s bench/mcp/rpc_agent_list.lua)
printf '%-28s %12s %10s %10s %s\n' "sidecar /rpc agent.list" "$rpc_rps" "$p50" "$p99" "$errors"

start_library_server
PORT=$SDK_PORT
export CORVANE_BENCH_SESSION=$(open_session "$PORT")
read -r sdk_rps p50 p99 errors < <(wrk_figures -t4 -c16 -d"${SECS}s" -s bench/mcp/call.lua)
printf '%-28s %12s %10s %10s %s\n' "library server tools/call" "$sdk_rps" "$p50" "$p99" "$errors"
PORT=$SIDECAR_PORT
awk -v m="$mcp_rps" -v r="$rpc_rps" -v s="$sdk_rps" \
  'BEGIN {printf "mcp/rpc %.2fx (target 0.6x), mcp/library %.1fx (target 5x)\n", m / r, m / s}'

/usr/bin/python3 - "$PID" "$SIDECAR_PORT" "$CORVANE_BENCH_TOKEN" <<'PY'
import http.client, json, sys
pid, port, token = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def rss_kib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
init = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}})
base = {"x-sidecar-token": token, "Accept": "application/json, text/event-stream",
        "Content-Type": "application/json"}
conn = http.client.HTTPConnection("127.0.0.1", port)
def cycle(n):
    for _ in range(n):
        conn.request("POST", "/mcp", init, base)
        r = conn.getresponse(); r.read()
        sid = r.getheader("mcp-session-id")
        conn.request("DELETE", "/mcp", headers={**base, "Mcp-Session-Id": sid})
        r = conn.getresponse(); r.read()
        assert r.status == 200
cycle(50)  # warm the pools
before = rss_kib()
cycle(1000)
after = rss_kib()
print(f"RSS before {before / 1024:.1f} MiB, after 1,000 sessions opened and deleted {after / 1024:.1f} MiB "
      f"(growth {(after - before) / 1024:.2f} MiB, target under 5 MiB)")
PY
