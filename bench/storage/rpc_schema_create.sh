#!/usr/bin/env bash
# Drives schema.create through /rpc with wrk at 16 keep-alive connections and prints
# requests/s with p50/p99 latency: every request is one write on the single writer.
# Usage: bench/storage/rpc_schema_create.sh [seconds, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
SECS="${1:-5}"
source bench/lib/sidecar.sh
start_sidecar

read -r rps p50 p99 errors < <(wrk_figures -t4 -c16 -d"${SECS}s" -s bench/storage/schema_create.lua)
rows=$(sqlite3 "$WORK/data.db" "SELECT count(*) FROM schemas")
printf 'schema.create at 16 connections: %s requests/s, p50 %s, p99 %s, %s rows stored %s\n' \
  "$rps" "$p50" "$p99" "$rows" "$errors"
