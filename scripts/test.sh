#!/usr/bin/env bash
# Builds with the "test" preset (warnings are errors), starts the throwaway
# MariaDB servers the database tests talk to, runs the whole CTest suite and
# stops the servers again. Exits with CTest's status.
#
# With --sanitize it builds and runs the same suite with the "sanitize" preset
# (address and undefined-behaviour sanitizers) into ./build/sanitize; any
# report fails the test that met it.
#
# With --release-check it builds the release program as ./scripts/run.sh
# does, but with warnings as errors and the tests beside it (the
# "release-check" preset, into ./build/release-check), so a warning a
# newcomer would see fails the run, and runs the whole suite on that build.
# run.sh itself keeps building without -Werror: a compiler that warns
# differently must not keep anyone from trying the program.
#
# The database test programs mostly wait (on timeouts, on a server held
# still), so they run side by side, each on a pair of servers of its own:
# CTest's resource allocation, a pair being one slot of the resource
# "server_pairs" (see tests/on-server-pair.sh). Pair 0 listens on
# LUMORA_TEST_DB_PORT and LUMORA_TEST_DB2_PORT, pair i on those plus 10 i.
#
# Settings: LUMORA_JOBS (default: the number of cores) for the build and the
# tests that need no database; LUMORA_TEST_DB_PAIRS (default 4) for the
# number of server pairs, and so of database test programs side by side;
# LUMORA_TEST_DB_PORT (default 23306) and LUMORA_TEST_DB2_PORT (default 23305)
# for the first pair; LUMORA_DB_USER / LUMORA_DB_PASSWORD for their TCP user;
# LUMORA_DB_DIR for where their data lives.
#
# The default ports lie below 32768, outside the range Linux picks a client's
# own port from (32768-60999): on a busy machine an outgoing connection could
# otherwise hold one of them, and the server would not come up.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$(pwd)"

PRESET=test
case "${1:-}" in
  "") ;;
  --release-check) PRESET=release-check ;;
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

PAIRS="${LUMORA_TEST_DB_PAIRS:-4}"
if ! [[ "$PAIRS" =~ ^[1-9][0-9]?$ ]]; then
  echo "test.sh: LUMORA_TEST_DB_PAIRS must be a number from 1 to 99: '$PAIRS'" >&2
  exit 2
fi

./scripts/install-deps.sh

JOBS="${LUMORA_JOBS:-$(nproc)}"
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

SERVERS=()
for (( pair = 0; pair < PAIRS; pair++ )); do
  if (( pair == 0 )); then SERVERS+=(main second); else SERVERS+=("main$pair" "second$pair"); fi
done

# On the way out, whatever ends the run (Ctrl+C included): mariadb.sh
# continues a server a test left stopped before it shuts it down.
stop_servers() {
  local name
  for name in "${SERVERS[@]}"; do "$ROOT/scripts/mariadb.sh" stop "$name" || true & done
  wait
}
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$LUMORA_DB_DIR"
SPEC="$LUMORA_DB_DIR/server-pairs.json"
slots=""
starting=()
for (( pair = 0; pair < PAIRS; pair++ )); do
  port=$(( LUMORA_TEST_DB_PORT + 10 * pair ))
  port2=$(( LUMORA_TEST_DB2_PORT + 10 * pair ))
  ./scripts/mariadb.sh start "${SERVERS[2 * pair]}" "$port" & starting+=($!)
  ./scripts/mariadb.sh start "${SERVERS[2 * pair + 1]}" "$port2" & starting+=($!)
  if (( pair > 0 )); then
    cat >"$LUMORA_DB_DIR/server-pair-$pair.env" <<EOF
export LUMORA_TEST_DB_PORT=$port LUMORA_TEST_DB2_PORT=$port2
export LUMORA_TEST_DB_NAME=${SERVERS[2 * pair]} LUMORA_TEST_DB2_NAME=${SERVERS[2 * pair + 1]}
EOF
  fi
  slots+="${slots:+,}{\"id\":\"$pair\"}"
done
for pid in "${starting[@]}"; do wait "$pid"; done
echo "{\"version\":{\"major\":1,\"minor\":0},\"local\":[{\"server_pairs\":[$slots]}]}" >"$SPEC"

# Beside the database programs, as many other tests as there are jobs.
status=0
ctest --preset "$PRESET" -j"$(( JOBS + PAIRS ))" --resource-spec-file "$SPEC" --no-tests=error || status=$?
exit "$status"
