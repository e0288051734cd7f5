#!/usr/bin/env bash
# Quick calls beside slow ones: the p50 and p99 latency of ping, skills.list, workflow.list and a
# presentation.generate of a ready deck while 200 document.convert calls wait on a converter that
# takes a minute, beside the same with none in flight, and the sidecar's memory and threads per
# waiting call. Targets: ping, skills.list and workflow.list within 50 ms, the deck within 100 ms.
#   bench/slow_calls/run.sh [path/to/corvane-sidecar]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/corvane-sidecar}"
exec /usr/bin/python3 "$root/bench/slow_calls/slow_calls.py" "$bin" "$root"
