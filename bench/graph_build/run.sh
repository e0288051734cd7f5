#!/usr/bin/env bash
# Writes the 50 MB corpus (10,000 files in 100 folders, six 30,000-statement files, the
# machine's Python standard library as real code), runs bench_graph_build on all cores, then
# ctags -R on the same tree for comparison (installed here if missing, never by setup.sh).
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
echo "$out" | grep -v '^SCAN_MBPS='
scan=$(echo "$out" | sed -n 's/^SCAN_MBPS=//p')
bytes=$(du -sb "$corpus" | cut -f1)
t0=$(date +%s.%N)
ctags -R -f /dev/null "$corpus"
t1=$(date +%s.%N)
python3 - "$bytes" "$t0" "$t1" "$scan" <<'PY'
import sys
mb, t0, t1, scan = float(sys.argv[1]) / 1e6, float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rate = mb / (t1 - t0)
print(f"ctags -R (whole tree, {mb:.0f} MB): {rate:.2f} MB/s   scan speed-up {scan / rate:.2f} (target > 1)")
PY
