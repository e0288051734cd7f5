#!/usr/bin/env bash
# The cost of starting and reaping a child, before and after the spawner process: builds this
# folder's benchmark against an older commit (by default the one before the spawner came) in a
# temporary worktree and against this tree, runs the start benchmarks of both in turns, and
# prints each figure with the older one and their ratio (the median of the rounds).
#
#   [JOBS=N] bench/supervisor/before_after.sh [OLD_COMMIT] [ROUNDS]
# JOBS: compile jobs at once (3: the machine is shared with other builds).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
old=${1:-$(git log --diff-filter=A --format=%H -- src/infra/process/spawner.cpp | tail -1)^}
rounds=${2:-5}
filter='BM_RunTrue|BM_PosixSpawnTrue'

work=$(mktemp -d)
cleanup() {
  git worktree remove --force "$work/src" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$work/src}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
git worktree add --detach "$work/src" "$old" >/dev/null
# The same benchmark on both sides. An older tree without a spawner starts children as it did.
cp bench/supervisor/*.cpp "$work/src/bench/supervisor/"
cp bench/lib/*.h "$work/src/bench/lib/"
# A tree from before the output keeps runs a child without saying what of its output to keep.
if [ ! -f "$work/src/src/infra/process/capture.h" ]; then
  sed -i 's/infra::process::OutputKeep::tail_only(),//' "$work/src/bench/supervisor/supervisor_bench.cpp"
fi
if [ ! -f "$work/src/src/infra/process/spawner.h" ]; then
  cat > "$work/src/src/infra/process/spawner.h" <<'EOF'
#pragma once
#include "infra/result.h"
namespace infra::process {
inline Status start_spawner() { return ok_status(); }
}
EOF
fi
ln -s "$root/node_modules" "$work/src/node_modules"

echo "building the benchmark at $(git rev-parse --short "$old") and here" >&2
# Inside the tree, as the ordinary build is, so the compiler cache serves the unchanged files.
cmake -S "$work/src" -B "$work/src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for tree in "$work/src" "$root"; do
  cmake --build "$tree/build" -j"${JOBS:-3}" --target bench_supervisor >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log"; exit 1; }
done

for i in $(seq "$rounds"); do
  "$work/src/build/bench_supervisor" --benchmark_filter="$filter" --benchmark_format=json > "$work/before-$i.json"
  build/bench_supervisor --benchmark_filter="$filter" --benchmark_format=json > "$work/after-$i.json"
done

python3 - "$work" "$rounds" <<'EOF'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def times(side):
    out = {}
    for i in range(1, rounds + 1):
        for b in json.load(open(f"{work}/{side}-{i}.json"))["benchmarks"]:
            out.setdefault(b["name"], []).append(b["real_time"])
    return {name: statistics.median(values) for name, values in out.items()}
before, after = times("before"), times("after")
print(f"{'benchmark (median of %d, us)' % rounds:44} {'before':>10} {'after':>10} {'after/before':>13}")
for name, t in after.items():
    if name in before:
        print(f"{name:44} {before[name]:10.1f} {t:10.1f} {t / before[name]:13.2f}")
EOF
