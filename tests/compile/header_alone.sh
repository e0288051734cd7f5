#!/bin/sh
# header_alone.sh SOURCE STAMP [HEADER PCH]... -- COMPILER FLAGS...
# Parses SOURCE, a one-line source that includes one header of ours, with COMPILER and FLAGS;
# on success touches STAMP and writes the headers it read to STAMP.d. Each PCH is one outside
# HEADER precompiled alone. The parse uses the first PCH whose HEADER the source reads anyway,
# directly or through its includes: a header's own text comes after its includes, so the PCH
# gives that text nothing it would not have had alone, and a header of ours that lacks an
# include fails its own parse.
set -eu
source=$1 stamp=$2
shift 2
pairs=""
while [ "$1" != -- ]; do
  pairs="$pairs$1 $2
"
  shift 2
done
shift
# Every file the source reads, one per line.
read_files=$("$@" -M -MT "$stamp" "$source" 2>/dev/null | tr -s ' \\' '\n\n')
pch=""
while read -r header file; do
  if [ -n "$header" ] && printf '%s\n' "$read_files" | grep -q "/$header\$"; then
    pch=$file
    break
  fi
done <<PAIRS
$pairs
PAIRS
set -- "$@" -fsyntax-only -MMD -MF "$stamp.d" -MT "$stamp"
if [ -n "$pch" ]; then
  "$@" -include-pch "$pch" "$source"
else
  "$@" "$source"
fi
touch "$stamp"
