#!/usr/bin/env bash
# Peak resident memory (VmHWM) of graph.build and of source.watch over single chains of folders
# nested 500, 1,000, 2,000 and 4,000 deep (16-byte names, a Python file at the bottom), each on
# a fresh sidecar, and what a watch keeps while it lives (VmRSS); optionally beside a build of
# another commit, in the same run.
#   bench/deep_trees/run.sh [path/to/corvane-sidecar] [path/to/corvane-sidecar of the commit compared]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/corvane-sidecar}"
exec /usr/bin/python3 "$root/bench/deep_trees/deep_trees.py" "$root" "$bin" "${2:-}"
