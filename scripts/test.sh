#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   --sanitize   builds in build-asan/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
#                (the build scripts/fuzz.sh links its targets from) and runs the whole suite
#                there; any report fails the unit-test shard or black-box test where it
#                happened.
#   --unit-only  builds only the unit tests and runs only them (no black-box tests).
# Other arguments go to ctest. CORVANE_JOBS=N runs N tests at a time; without it, two per core:
# most tests wait on children, sockets and time-outs rather than compute, so one per core left
# the cores a third idle (on two cores the ordinary suite took a quarter less time at two each).
set -euo pipefail
cd "$(dirname "$0")/.."

ctest_args=()
sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --unit-only)
      export CORVANE_BUILD_TARGETS="unit_tests"
      ctest_args+=(--exclude-regex '^e2e\.') ;;
    *) ctest_args+=("$arg") ;;
  esac
done

if [ "$sanitize" = 1 ]; then
  export CORVANE_SANITIZE=1 BUILD_DIR="${BUILD_DIR:-build-asan}"
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  # clang 14's leak check crashes now and then while it scans threads' local storage under this
  # glibc (an abort at exit in about one shard a run). Without that storage as a root, leaks
  # can only be reported more, never fewer; the dynamic loader's own buffers kept there are
  # the ones named in tests/lsan.supp.
  export LSAN_OPTIONS="use_tls=0:suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  # Instrumented code runs a few times slower: give each test more time.
  ctest_args+=(--timeout 1200)
fi

./scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
cd "$BUILD_DIR"
ctest --output-on-failure -j"${CORVANE_JOBS:-$(( $(nproc) * 2 ))}" "${ctest_args[@]}"
