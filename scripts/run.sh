#!/usr/bin/env bash
# Installs what is missing, builds, and starts the sidecar with the options given.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
exec "${BUILD_DIR:-build}/corvane-sidecar" "$@"
