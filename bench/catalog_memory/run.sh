#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the sidecar while it reads hostile catalog folders: files of
# the largest size read whose aliases expand a 3 MiB text 200 times (an agent's skillIds, a
# skill's triggerKeywords, a workflow's toolParams), an alias inside an ignored value, single
# files of 1.3 million short items or 150,000 endpoints, and folders of eight files each under
# the file bound (skills of 1.3 million keywords, API targets of 150,000 endpoints). Each call
# runs in a fresh sidecar; with a second binary, the same calls against it in the same run.
# Every sidecar runs under a 4 GiB address-space cap.
#   bench/catalog_memory/run.sh [path/to/corvane-sidecar] [path/to/corvane-sidecar of the commit compared]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/corvane-sidecar}"
base="${2:-}"
exec /usr/bin/python3 "$root/bench/catalog_memory/catalog_memory.py" "$root" "$bin" $base
