#!/usr/bin/env bash
# Runs a command in a fresh user+network namespace with only loopback up, so test servers
# (the fake model server on 127.0.0.1:11434 among them) never meet real ones or each other.
set -euo pipefail
exec unshare -rn bash -c 'ip link set lo up && exec "$@"' netns_run "$@"
