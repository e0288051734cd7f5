#!/usr/bin/env bash
# A branch review of a comparison of 3,000 files (about 6 MB) served by the fake GitHub, with
# the complexity stage off: time from the request to the last stream line, beside curl fetching
# the same comparison from the fake in the same run. Prints the median of each over the runs
# and their ratio.
# Usage: bench/review/run.sh [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS="${1:-7}"
source bench/lib/sidecar.sh

/usr/bin/python3 tests/fakes/fake_github.py 127.0.0.1 "$WORK/github.port" &
GITHUB_PID=$!
trap 'kill "$GITHUB_PID" 2>/dev/null || true; if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; fi; rm -rf "$WORK"' EXIT
for _ in $(seq 500); do [ -s "$WORK/github.port" ] && break; sleep 0.01; done
GITHUB="http://127.0.0.1:$(cat "$WORK/github.port")"
TARGET="/repos/octo/app/compare/main...feature/bench"

# 3,000 files, each a patch of about 2 KB.
/usr/bin/python3 - "$WORK/scenario.json" "$TARGET" <<'PY'
import json, sys
path, target = sys.argv[1:]
files = []
for i in range(3000):
    lines = "".join(f"+  const value{j} = compute({i}, {j}); // line {j} of file {i}\n" for j in range(36))
    files.append({"sha": f"{i:040x}", "filename": f"src/module{i // 100}/file{i}.ts", "status": "modified",
                  "additions": 36, "deletions": 0, "changes": 36, "patch": "@@ -1,0 +1,36 @@\n" + lines})
compare = {"url": "x", "status": "ahead", "ahead_by": 1, "behind_by": 0, "files": files}
with open(path, "w") as f:
    json.dump({"routes": {target: {"json": compare}}}, f)
PY
curl -s -X PUT --data-binary @"$WORK/scenario.json" "$GITHUB/__scenario" >/dev/null
SIZE=$(curl -s -H "Authorization: Bearer bench" "$GITHUB$TARGET" | wc -c)

GITHUB_API_BASE="$GITHUB" start_sidecar
BODY='{"gatewayToken":"bench","projectId":"p","repoId":"octo/app","target":{"type":"branch","refName":"feature/bench"},"enabledEngines":{"ast":false}}'
LAST=$(curl -s -N -X POST -H 'Content-Type: application/json' -H "x-sidecar-token: $CORVANE_BENCH_TOKEN" \
  --data "$BODY" "http://127.0.0.1:$PORT/stream/review/execute" | tail -n 1)
case "$LAST" in
  *'"stage":"complete"'*'"status":"done"'*) ;;
  *) echo "the review did not complete: ${LAST:0:300}" >&2; exit 1 ;;
esac

review=() fetch=()
for _ in $(seq "$RUNS"); do
  fetch+=("$(curl -s -o /dev/null -w '%{time_total}' -H "Authorization: Bearer bench" \
    -H 'Accept: application/vnd.github+json' "$GITHUB$TARGET")")
  review+=("$(curl -s -N -o /dev/null -w '%{time_total}' -X POST -H 'Content-Type: application/json' \
    -H "x-sidecar-token: $CORVANE_BENCH_TOKEN" --data "$BODY" "http://127.0.0.1:$PORT/stream/review/execute")")
done

/usr/bin/python3 - "$SIZE" "${#review[@]}" "${review[@]}" "${fetch[@]}" <<'PY'
import statistics, sys
size, n = int(sys.argv[1]), int(sys.argv[2])
review = [float(x) for x in sys.argv[3:3 + n]]
fetch = [float(x) for x in sys.argv[3 + n:]]
r, f = statistics.median(review), statistics.median(fetch)
print(f"comparison: 3000 files, {size / 1e6:.1f} MB, {n} runs each (median)")
print(f"{'review stream, ast off':<28} {r * 1000:8.1f} ms")
print(f"{'curl, same comparison':<28} {f * 1000:8.1f} ms")
print(f"{'ratio':<28} {r / f:8.2f}x")
PY
