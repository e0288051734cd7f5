#!/bin/sh
# A converter that waits for the test's word, so hundreds can be seen running at once:
# `gated_converter.sh FILE` opens the FIFO FILE.gate when there is one (the test holds it open for
# writing), appends its pid to FILE.started, waits for the FIFO's end (the test closing it), then
# prints a JSON answer holding the soft limit of open descriptors it started with.
limit=$(ulimit -Sn)
[ -p "$1.gate" ] && exec 3< "$1.gate"
echo $$ >> "$1.started"
[ -p "$1.gate" ] && { read -r _ <&3 || true; }
echo "{\"limit\": $limit}"
