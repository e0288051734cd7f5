#!/usr/bin/env bash
# NDJSON lines per second through /stream/ollama/generate against the fake model server
# streaming 100,000 tiny deltas, the fake's own rate read directly, their ratio, and the
# sidecar's memory while a client reads slowly. Runs in a network namespace of its own, so the
# fake can own 127.0.0.1:11434.
#   bench/generate_stream/run.sh [path/to/corvane-sidecar]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/corvane-sidecar}"
exec "$root/tests/e2e/netns_run.sh" /usr/bin/python3 "$root/bench/generate_stream/generate_stream.py" "$bin" "$root"
