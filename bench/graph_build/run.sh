#!/usr/bin/env bash
# Writes the 50 MB corpus (10,000 files in 100 folders, six 30,000-statement files, the
# machine's Python standard library as real code), runs bench_graph_build on all cores, then
# ctags -R on the same tree for comparison (installed here if missing, never by setup.sh).
# The speed-up is ctags' wall time over the tree divided by the scan's over the same tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target bench_graph_build -j"$(nproc)" >/dev/null
if ! command -v ctags >/dev/null; then
  apt-get install -y -qq universal-ctags >/dev/null
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
python3 bench/lib/code_corpus.py "$corpus" --files 10000 --folders 100 --big 6 --pystdlib
out=$("$BUILD_DIR/bench_graph_build" "$corpus")
echo "$out" | grep -v '^SCAN_'
scan_s=$(echo "$out" | sed -n 's/^SCAN_SECONDS=//p')
scan_mb=$(echo "$out" | sed -n 's/^SCAN_MB=//p')
# The same tree for both, best of two like the scan; the speed-up is a ratio of wall times.
best=1e30
for _ in 1 2; do
  t0=$(date +%s.%N)
  ctags -R -f /dev/null "$corpus"
  t1=$(date +%s.%N)
  best=$(python3 -c "print(min($best, $t1 - $t0))")
done
python3 - "$best" "$scan_s" "$scan_mb" <<'PY'
import sys
ctags, scan, mb = (float(a) for a in sys.argv[1:])
print(f"ctags -R (same tree): {ctags:.2f} s, scan {scan:.2f} s   scan speed-up {ctags / scan:.2f} (target > 1)")
print(f"  over the {mb:.1f} MB the scan parses: ctags {mb / ctags:.2f} MB/s, scan {mb / scan:.2f} MB/s")
PY
