#!/usr/bin/env bash
# Calls beside open streams: the p99 latency of skills.list and of a new generate stream's
# first line while 10, 100 and 400 slow streams are open, beside the same with none open, and
# the sidecar's memory per open stream. Targets: at 400 streams within 2x of the idle figures;
# under 256 KiB per open stream. Runs in a network namespace of its own, so the fake model
# server can own 127.0.0.1:11434.
#   bench/streams/run.sh [path/to/corvane-sidecar]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/corvane-sidecar}"
exec "$root/tests/e2e/netns_run.sh" /usr/bin/python3 "$root/bench/streams/streams.py" "$bin" "$root"
