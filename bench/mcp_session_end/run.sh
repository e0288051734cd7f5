#!/usr/bin/env bash
# How often the protocol library's own client reports "SSE stream disconnected: AbortError" when
# it ends its sessions (DELETE, then close()) against the sidecar's /mcp and against the
# library's own smallest server, side by side: ROUNDS rounds, each running COUNT sessions one
# after another and COUNT with AT_ONCE at a time against either server in turn, each waiting
# WAIT_MS between its last call and its end. The figures are noisy; compare the totals.
# Usage: bench/mcp_session_end/run.sh [ROUNDS=5] [COUNT=50] [AT_ONCE=50] [WAIT_MS=100]
#        (needs tests/mcp_peer installed)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-5}"; COUNT="${2:-50}"; AT_ONCE="${3:-50}"; WAIT_MS="${4:-100}"
source bench/lib/sidecar.sh
start_sidecar
SIDECAR_PORT=$PORT
start_library_server

# Runs COUNT sessions AT ($2) at a time against URL $1 with token $3; prints the AbortError count.
cut_count() {
  (cd tests/mcp_peer && NODE_NO_WARNINGS=1 node session_ends.mjs "$1" "$3" "$COUNT" "$2" "$WAIT_MS") |
    tail -1 | /usr/bin/python3 -c 'import json, sys
r = json.load(sys.stdin)
print(sum(n for text, n in r["errors"].items() if text.startswith("SSE stream disconnected: AbortError")))'
}

printf '%-6s %-10s %10s %10s\n' round at-once sidecar library
declare -A total=([1,s]=0 [1,l]=0 [n,s]=0 [n,l]=0)
for round in $(seq "$ROUNDS"); do
  for at in 1 "$AT_ONCE"; do
    key=$([ "$at" = 1 ] && echo 1 || echo n)
    # Either server first, by turns, so neither always meets the machine warmer.
    if (( round % 2 )); then
      s=$(cut_count "http://127.0.0.1:$SIDECAR_PORT/mcp" "$at" "$CORVANE_BENCH_TOKEN")
      l=$(cut_count "http://127.0.0.1:$SDK_PORT/mcp" "$at" -)
    else
      l=$(cut_count "http://127.0.0.1:$SDK_PORT/mcp" "$at" -)
      s=$(cut_count "http://127.0.0.1:$SIDECAR_PORT/mcp" "$at" "$CORVANE_BENCH_TOKEN")
    fi
    total[$key,s]=$(( total[$key,s] + s )); total[$key,l]=$(( total[$key,l] + l ))
    printf '%-6s %-10s %10s %10s\n' "$round" "$at" "$s" "$l"
  done
done
printf 'AbortError in %d sessions each: one at a time sidecar %d, library %d; %d at a time sidecar %d, library %d\n' \
  $(( ROUNDS * COUNT )) "${total[1,s]}" "${total[1,l]}" "$AT_ONCE" "${total[n,s]}" "${total[n,l]}"
