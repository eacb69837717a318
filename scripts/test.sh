#!/usr/bin/env bash
# Builds with the "test" preset (warnings are errors), starts the two
# throwaway MariaDB servers the database tests talk to, runs the whole CTest
# suite and stops the servers again. Exits with CTest's status.
#
# With --sanitize it builds and runs the same suite with the "sanitize" preset
# (address and undefined-behaviour sanitizers) into ./build/sanitize; any
# report fails the test that met it.
#
# With --release-check it first builds the release program as ./scripts/run.sh
# does, but with warnings as errors (the "release-check" preset, into
# ./build/release-check), so a warning a newcomer would see fails the run.
# run.sh itself keeps building without -Werror: a compiler that warns
# differently must not keep anyone from trying the program.
#
# Settings: LUMORA_JOBS (default: the number of cores) for the build and
# test parallelism; LUMORA_TEST_DB_PORT (default 23306) and LUMORA_TEST_DB2_PORT
# (default 23305) for the two servers; LUMORA_DB_USER / LUMORA_DB_PASSWORD
# for their TCP user; LUMORA_DB_DIR for where their data lives.
#
# The default ports lie below 32768, outside the range Linux picks a client's
# own port from (32768-60999): on a busy machine an outgoing connection could
# otherwise hold one of them, and the server would not come up.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$(pwd)"

PRESET=test
RELEASE_CHECK=0
case "${1:-}" in
  "") ;;
  --release-check) RELEASE_CHECK=1 ;;
  --sanitize)
    PRESET=sanitize
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    ;;
  *)
    echo "usage: $0 [--sanitize | --release-check]" >&2
    exit 2
    ;;
esac

./scripts/install-deps.sh

JOBS="${LUMORA_JOBS:-$(nproc)}"
if (( RELEASE_CHECK )); then
  cmake --preset release-check
  cmake --build --preset release-check -j"$JOBS"
fi
cmake --preset "$PRESET"
cmake --build --preset "$PRESET" -j"$JOBS"

export LUMORA_TEST_DB_HOST=127.0.0.1
export LUMORA_TEST_DB_PORT="${LUMORA_TEST_DB_PORT:-23306}"
export LUMORA_TEST_DB2_PORT="${LUMORA_TEST_DB2_PORT:-23305}"
export LUMORA_DB_USER="${LUMORA_TEST_DB_USER:-${LUMORA_DB_USER:-lumora}}"
export LUMORA_DB_PASSWORD="${LUMORA_TEST_DB_PASSWORD:-${LUMORA_DB_PASSWORD:-lumora}}"
export LUMORA_TEST_DB_USER="$LUMORA_DB_USER"
export LUMORA_TEST_DB_PASSWORD="$LUMORA_DB_PASSWORD"
# Tests that restart a server call scripts/mariadb.sh with the same data root.
export LUMORA_DB_DIR="${LUMORA_DB_DIR:-/tmp/lumora-db}"
export LUMORA_TEST_SCRIPTS_DIR="$ROOT/scripts"

stop_servers() {
  "$ROOT/scripts/mariadb.sh" stop main || true
  "$ROOT/scripts/mariadb.sh" stop second || true
}
trap stop_servers EXIT

./scripts/mariadb.sh start main "$LUMORA_TEST_DB_PORT"
./scripts/mariadb.sh start second "$LUMORA_TEST_DB2_PORT"

status=0
ctest --preset "$PRESET" -j"$JOBS" --no-tests=error || status=$?
exit "$status"
