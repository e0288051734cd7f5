#!/bin/sh
# A converter that is slow and small, so hundreds can run at once: `slow_converter.sh FILE`
# appends its pid to FILE.started, waits the seconds FILE holds, then prints a JSON answer.
echo $$ >> "$1.started"
sleep "$(cat "$1")"
echo '{"slow": true}'
