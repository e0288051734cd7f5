#!/usr/bin/env bash
# worktree.list over /rpc on a repository with 100 linked worktrees, beside running
# `git worktree list --porcelain` directly; and graphify.status with the fake graphify program
# on the search path, beside running `graphify --version` directly. Both measured in this run
# from one client, one call at a time; prints ms per call and the ratio.
# Usage: bench/worktree/run.sh [calls, default 200]
set -euo pipefail
cd "$(dirname "$0")/../.."
CALLS="${1:-200}"
source bench/lib/sidecar.sh

repo="$WORK/repo"
git init -q -b main "$repo"
git -C "$repo" -c user.name=bench -c user.email=bench@example.invalid commit -q --allow-empty -m first
for i in $(seq 100); do git -C "$repo" worktree add -q --detach "$WORK/wt-$i"; done

mkdir -p "$WORK/bin" "$WORK/ext"
ln -s "$PWD/tests/fakes/graphify/fake_graphify.py" "$WORK/bin/graphify"
export PATH="$WORK/bin:/usr/bin:/bin"
start_sidecar --extension-root "$WORK/ext"
python3 bench/worktree/measure.py "$PORT" "$CORVANE_BENCH_TOKEN" "$repo" "$CALLS"
