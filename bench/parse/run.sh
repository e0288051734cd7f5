#!/usr/bin/env bash
# Builds bench_parse, writes a corpus of about 5 MB (six extensions and six files of 30,000
# top-level statements) and runs the benchmark on one thread.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target bench_parse -j"$(nproc)" >/dev/null
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
python3 bench/lib/code_corpus.py "$corpus" --files 1200 --folders 12 --big 6
"$BUILD_DIR/bench_parse" "$corpus"
