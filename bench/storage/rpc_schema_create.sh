#!/usr/bin/env bash
# Drives schema.create through /rpc with wrk at 16 keep-alive connections and prints
# requests/s with p50/p99 latency: every request is one write on the single writer.
# Usage: bench/storage/rpc_schema_create.sh [seconds, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${CORVANE_SIDECAR_BIN:-${BUILD_DIR:-build}/corvane-sidecar}"
SECS="${1:-5}"
WORK=$(mktemp -d)
trap 'kill "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT

export CORVANE_BENCH_TOKEN=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
"$BIN" --secret "$CORVANE_BENCH_TOKEN" --port-file "$WORK/port" --db-path "$WORK/data.db" >"$WORK/log" 2>&1 &
PID=$!
for _ in $(seq 200); do [ -s "$WORK/port" ] && break; sleep 0.01; done
PORT=$(cat "$WORK/port")

out=$(wrk -t4 -c16 -d"${SECS}s" --latency -s bench/storage/schema_create.lua "http://127.0.0.1:$PORT")
rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
rows=$(sqlite3 "$WORK/data.db" "SELECT count(*) FROM schemas")
printf 'schema.create at 16 connections: %s requests/s, p50 %s, p99 %s, %s rows stored %s\n' \
  "$rps" "$p50" "$p99" "$rows" "$errors"
