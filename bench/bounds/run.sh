#!/usr/bin/env bash
# Peak resident memory of the sidecar while each hostile peer runs (a model whose reply line,
# reply, body or embedding never ends, converters that flood standard output or standard error,
# graphify writing 1.2 GB, a skill reference linked to /dev/zero, agent files whose ignored key
# holds 1.7 and 8 million items, the latter 50 MB in all), beside the same call with a
# well-behaved peer; then the cost of the bounded readers on a normal generate stream and a
# normal document.convert, against a build of another commit, in the same run. Then the memory
# given back after bursts of heavy but legal calls, the peak per byte of outside text on each
# path, and the cost on ping and on a generate stream, beside the other build (given_back.py).
# Runs in a network namespace of its own, so the fake model server can own 127.0.0.1:11434.
#   bench/bounds/run.sh [path/to/corvane-sidecar] [path/to/corvane-sidecar of the commit compared]
# Then what calls in flight hold in all (in_flight.py): many listings and large MCP arguments at
# once, heavy but valid run files, and two hundred generate streams at once, each beside the
# other build.
# BOUNDS_SECTIONS picks the parts to run (default "peaks readers given-back in-flight"; "cost"
# alone runs the cost on ping and on a generate stream without the bursts).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/corvane-sidecar}"
base="${2:-}"
exec "$root/tests/e2e/netns_run.sh" /usr/bin/python3 "$root/bench/bounds/bounds.py" "$root" "$bin" $base
