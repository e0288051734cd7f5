#!/usr/bin/env bash
# Installs what the build and the tests need (idempotent, quick when all is there), then builds.
# It expects Debian 12 (bookworm): the package names below, and the versions they bring (g++ 12,
# clang 14, Boost 1.81, CMake 3.25), are Debian 12's. On another system it says so and goes on.
set -euo pipefail
cd "$(dirname "$0")/.."

os_release=$( (. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}:${PRETTY_NAME:-}") 2>/dev/null || true)
if [ "$(echo "$os_release" | cut -d: -f1,2)" != debian:12 ]; then
  system=${os_release#*:*:}
  echo "setup: this script expects Debian 12 (bookworm), not ${system:-a system without /etc/os-release}:" \
       "package names or versions may differ, and the build may fail" >&2
fi

APT_PACKAGES=(
  build-essential cmake pkg-config ccache
  libboost1.81-dev
  # libcurl4: the library the HTTP client loads by name at its first call (not linked)
  libcurl4-openssl-dev libcurl4 libssl-dev
  nlohmann-json3-dev libyaml-dev libsqlite3-dev sqlite3
  libre2-dev libicu-dev
  libspdlog-dev libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pytest
  curl jq git wrk iproute2 util-linux procps
  clang libclang-rt-14-dev lld
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tree-sitter runtime and grammar sources come from npm (.npmrc: no install scripts, so no
# node add-on is built). npm ci runs again whenever the lock file differs from the installed one.
LOCK_STAMP=node_modules/.corvane-lock.sha256
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$LOCK_STAMP" ] || [ "$(cat "$LOCK_STAMP")" != "$lock_sum" ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > "$LOCK_STAMP"
fi

# Test-only MCP peers (the protocol's client and server library), exactly as locked. Reinstalled
# only when the lock file changed since the last install.
MCP_PEER=tests/mcp_peer
if ! cmp -s "$MCP_PEER/package-lock.json" "$MCP_PEER/node_modules/.installed-lock.json"; then
  echo "setup: installing the test-only npm packages of $MCP_PEER"
  (cd "$MCP_PEER" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$MCP_PEER/package-lock.json" "$MCP_PEER/node_modules/.installed-lock.json"
fi

# CORVANE_SETUP_BUILD=0 installs only; CORVANE_CMAKE_ARGS adds options to a new build folder;
# CORVANE_JOBS=N builds (and scripts/test.sh tests) N at a time instead of one (two) per core, for
# several builds sharing a machine; CORVANE_BUILD_TARGETS builds only those targets;
# CORVANE_SANITIZE=1 makes the instrumented build (clang, AddressSanitizer, UBSan, fuzzing
# coverage) in build-asan/, which the sanitizer suite and the fuzz targets share;
# CORVANE_UNITY=1 makes the build folder compile each source folder as one unit, which halves a
# whole build and is what a clean clone in .ci/run does, and CORVANE_UNITY=0 each file alone (a
# plain folder checks each file's own includes and rebuilds one file alone); unset, a new
# ordinary folder is plain, a new instrumented one unity, and an existing one stays as it is.
# Given for an existing folder made the other way, it configures that folder anew, and says so.
[ "${CORVANE_SETUP_BUILD:-1}" = 0 ] && exit 0

# Builds in other folders of this machine reuse the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

cmake_args=()
if [ "${CORVANE_SANITIZE:-0}" = 1 ]; then
  BUILD_DIR="${BUILD_DIR:-build-asan}"
  cmake_args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_SANITIZE=ON)
fi
unity=""
case "${CORVANE_UNITY:-}" in
  1) unity=ON ;;
  0) unity=OFF ;;
esac
[ -z "$unity" ] || cmake_args+=(-DCORVANE_UNITY="$unity")
BUILD_DIR="${BUILD_DIR:-build}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
if [ "${CORVANE_SANITIZE:-0}" = 1 ] && [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$BUILD_DIR/CMakeCache.txt"; then
  # An instrumented build folder made with another compiler: CMake cannot switch it to clang.
  echo "setup: configuring $BUILD_DIR anew with clang"
  rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
fi
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${cmake_args[@]}" ${CORVANE_CMAKE_ARGS:-} >/dev/null
elif [ -n "$unity" ] && [ "$(sed -n 's/^CORVANE_UNITY:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")" != "$unity" ]; then
  if [ "$unity" = ON ]; then how="each source folder as one unit"; else how="each file alone"; fi
  echo "setup: configuring $BUILD_DIR anew to compile $how, as CORVANE_UNITY=${CORVANE_UNITY} asks"
  cmake -S . -B "$BUILD_DIR" -DCORVANE_UNITY="$unity" >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j"${CORVANE_JOBS:-$(nproc)}" ${CORVANE_BUILD_TARGETS:+--target $CORVANE_BUILD_TARGETS}
