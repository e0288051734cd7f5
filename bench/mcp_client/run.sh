#!/usr/bin/env bash
# mcp.server.test in a loop, against tests/fakes/fake_mcp_stdio.py beside a python script that
# spawns the same fake and exchanges the same messages, and against the protocol library's
# smallest HTTP server beside the library's own client (connect, listTools, close) in a warm
# node loop; milliseconds per test. Then 1,000 tests more, counting the sidecar's descriptors
# and child processes before and after.
# Usage: bench/mcp_client/run.sh [tests per figure, default 200]   (needs tests/mcp_peer installed)
set -euo pipefail
cd "$(dirname "$0")/../.."
N="${1:-200}"
source bench/lib/sidecar.sh
start_sidecar
SIDECAR_PORT=$PORT

start_library_server
SDK_URL="http://127.0.0.1:$SDK_PORT/mcp"

mkdir -p "$WORK/ws/.orvikflow"
cat >"$WORK/ws/.orvikflow/mcp-servers.yaml" <<YAML
servers:
  fake: {transport: stdio, command: /usr/bin/python3, args: ["$PWD/tests/fakes/fake_mcp_stdio.py"]}
  sdk: {transport: http, url: "$SDK_URL"}
YAML

/usr/bin/python3 bench/mcp_client/loop.py "$N" "$PID" "$SIDECAR_PORT" "$CORVANE_BENCH_TOKEN" "$WORK/ws" \
  "$PWD/tests/fakes/fake_mcp_stdio.py"
node_ms=$(cd tests/mcp_peer && node client_loop.mjs "$SDK_URL" "$N")
printf '%-44s %8s ms\n' "library client connect, listTools, close" "$node_ms"
