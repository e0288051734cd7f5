# Shared by the HTTP benchmark scripts: start a sidecar on a scratch database and read wrk's figures.
# Source it from the repository root; it sets BIN, WORK, PID, PORT and CORVANE_BENCH_TOKEN.

BIN="${CORVANE_SIDECAR_BIN:-${BUILD_DIR:-build}/corvane-sidecar}"
WORK=$(mktemp -d)
PID=""
trap 'if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; fi; rm -rf "$WORK"' EXIT

# Starts the sidecar with a fresh token and any further options given; logs go to a file
# ($SIDECAR_OUT when set, a FIFO say), since
# writing them is part of the cost.
start_sidecar() {
  local out="${SIDECAR_OUT:-$WORK/log}"
  export CORVANE_BENCH_TOKEN=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  rm -f "$WORK/port"
  "$BIN" --secret "$CORVANE_BENCH_TOKEN" --port-file "$WORK/port" --db-path "$WORK/data.db" "$@" >"$out" 2>&1 &
  PID=$!
  for _ in $(seq 200); do [ -s "$WORK/port" ] && break; sleep 0.01; done
  PORT=$(cat "$WORK/port")
}

# Starts the protocol library's own smallest MCP server (tests/mcp_peer/sdk_server.mjs, which
# must be installed); sets SDK_PID and SDK_PORT. It ends with the script, as the sidecar does.
start_library_server() {
  node tests/mcp_peer/sdk_server.mjs "$WORK/sdk_port" &
  SDK_PID=$!
  trap 'kill "$SDK_PID" 2>/dev/null || true; if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; fi; rm -rf "$WORK"' EXIT
  for _ in $(seq 500); do [ -s "$WORK/sdk_port" ] && break; sleep 0.01; done
  SDK_PORT=$(cat "$WORK/sdk_port")
}

# Ends the sidecar that start_sidecar started.
stop_sidecar() {
  if [ -n "$PID" ]; then
    kill "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
    PID=""
  fi
}

# Runs wrk with the given arguments against the sidecar; prints "rps p50 p99 errors".
wrk_figures() {
  local out rps p50 p99 errors
  out=$(wrk --latency "$@" "http://127.0.0.1:$PORT")
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
  printf '%s %s %s %s\n' "$rps" "$p50" "$p99" "$errors"
}
