#!/usr/bin/env bash
# Benchmark: GET /nasabah (one row by nasabah_id, and 1000 rows unfiltered)
# through the API server, side by side with a plain Connector/C client running
# the same SELECT, at 1 and 32 concurrent clients; then GET /kredit unfiltered
# (10,000 rows of 408 keys) when that route is built. Everything runs on this
# machine: a throwaway MariaDB, the release build, loopback traffic only.
#
#   ./bench/run.sh [SECONDS_PER_SCENARIO]    (default 5)
#
# Settings: LUMORA_BENCH_DB_PORT and LUMORA_BENCH_API_PORT (the two ports),
# LUMORA_DB_DIR (where the throwaway MariaDB lives), LUMORA_JOBS (build
# parallelism), LUMORA_BENCH_SERVER_WRAP (a command the server runs under,
# such as "perf record -g -o FILE --", for profiling).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
SECONDS_EACH="${1:-5}"
DB_PORT="${LUMORA_BENCH_DB_PORT:-33377}"
API_PORT="${LUMORA_BENCH_API_PORT:-18080}"
USER_="${LUMORA_DB_USER:-lumora}"
PASS_="${LUMORA_DB_PASSWORD:-lumora}"

./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"${LUMORA_JOBS:-$(nproc)}" --target api-lumora loadgen >/dev/null
BIN="$ROOT/build/release"

SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  ./scripts/mariadb.sh stop bench >/dev/null 2>&1 || true
}
trap cleanup EXIT

./scripts/mariadb.sh start bench "$DB_PORT" >/dev/null
for f in db/vzq_online.sql $(ls db/*.sql | grep -v '/vzq_online.sql$'); do
  ./scripts/mariadb.sh sql bench < "$f"
done
for f in db/demo/*.sql; do ./scripts/mariadb.sh sql bench < "$f"; done
echo "INSERT INTO vzq_online.parameter (id, value) VALUES ('PORT_API_LUMORAONLINE', '$API_PORT')
      ON DUPLICATE KEY UPDATE value = VALUES(value);" | ./scripts/mariadb.sh sql bench

export LUMORA_API_SECRET="$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 32)"
RUN_DIR="$BIN/bench-run"
mkdir -p "$RUN_DIR"
INI="$RUN_DIR/api-lumora.ini"
cat > "$INI" <<INI
[Configuration]
KoneksiDefault=0
[KONEKSI_01]
Name=Bench
Host=127.0.0.1
Port=$DB_PORT
UserName=$(printf '%s\n' "$USER_" | "$BIN/api-lumora" --encipher)
Password=$(printf '%s\n' "$PASS_" | "$BIN/api-lumora" --encipher)
DatabaseName=vzq_online
INI

start_server() {
  ${LUMORA_BENCH_SERVER_WRAP:-} "$BIN/api-lumora" --headless --ini "$INI" 2>"$RUN_DIR/server.log" &
  SERVER_PID=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$API_PORT/" && return 0
    sleep 0.1
  done
  cat "$RUN_DIR/server.log"
  exit 1
}
stop_server() {
  kill "$SERVER_PID" && wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}
peak() { grep VmHWM "/proc/$SERVER_PID/status" | awk '{printf "%.1f MiB", $2/1024}'; }

ONE_ID="$(echo "SELECT NASABAH_ID FROM vzq_online.nasabah ORDER BY NASABAH_ID LIMIT 1" | ./scripts/mariadb.sh sql bench -N)"
echo "machine: $(nproc) cores; $SECONDS_EACH s per scenario; MariaDB $(./scripts/mariadb.sh sql bench -N <<< 'SELECT VERSION()')"
echo
start_server
for clients in 1 32; do
  "$BIN/bench/loadgen" http "$API_PORT" /nasabah "{\"nasabah_id\":\"$ONE_ID\"}" "$clients" "$SECONDS_EACH" "$LUMORA_API_SECRET" \
    "api   /nasabah one row      clients=$clients"
  "$BIN/bench/loadgen" sql 127.0.0.1 "$DB_PORT" "$USER_" "$PASS_" vzq_online \
    "select * from nasabah WHERE \`nasabah_id\` = '$ONE_ID' LIMIT 1000" "$clients" "$SECONDS_EACH" \
    "sql   same SELECT one row   clients=$clients"
  "$BIN/bench/loadgen" http "$API_PORT" /nasabah "" "$clients" "$SECONDS_EACH" "$LUMORA_API_SECRET" \
    "api   /nasabah 1000 rows    clients=$clients"
  "$BIN/bench/loadgen" sql 127.0.0.1 "$DB_PORT" "$USER_" "$PASS_" vzq_online \
    "select * from nasabah LIMIT 1000" "$clients" "$SECONDS_EACH" \
    "sql   same SELECT 1000 rows clients=$clients"
done
echo "server peak memory (VmHWM) after the /nasabah scenarios: $(peak)"
stop_server

# The wide answer: a fresh server, so its peak memory is this answer's alone.
KREDIT_ROWS="$(./scripts/mariadb.sh sql bench -N <<< "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='vzq_online' AND table_name='kredit'")"
if [ "$KREDIT_ROWS" = "1" ]; then
  start_server
  if curl -s -H "Date: x" "http://127.0.0.1:$API_PORT/kredit" -o /dev/null -w '%{http_code}' | grep -q 200; then
    BEFORE="$(peak)"
    "$BIN/bench/loadgen" http "$API_PORT" /kredit "" 1 "$SECONDS_EACH" "$LUMORA_API_SECRET" \
      "api   /kredit unfiltered   clients=1 (time to last byte)"
    echo "server peak memory: $BEFORE before, $(peak) after the /kredit scenario"
    "$BIN/bench/loadgen" sql 127.0.0.1 "$DB_PORT" "$USER_" "$PASS_" vzq_online \
      "select * from kredit" 1 "$SECONDS_EACH" \
      "sql   same SELECT 10,000 rows clients=1 (time to last row)"
  fi
  stop_server
fi
