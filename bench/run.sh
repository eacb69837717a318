#!/usr/bin/env bash
# Benchmark: GET /nasabah (one row by nasabah_id, and 1000 rows unfiltered)
# through the API server, side by side with a plain Connector/C client running
# the same SELECT, at 1 and 32 concurrent clients; then a write, PUT
# /sync_tabel changing one row's keterangan by its id, beside the plain
# client's UPDATE of that row in autocommit, at 1 and 32 clients, each client
# on a row of its own and writing a new value every time; then GET /kredit
# unfiltered (10,000 rows of 408 keys) when that route is built. Everything
# runs on this machine: a throwaway MariaDB, the release build, loopback
# traffic only.
#
#   ./bench/run.sh [--against REV] [SECONDS_PER_SCENARIO]    (default 5)
#
# With --against REV the program as it was at REV (a commit, tag or branch)
# is built too (its own release preset, in a worktree under build/bench-base)
# and runs beside this one on the same database: every scenario is driven
# against both, one right after the other, and a last table gives each
# scenario's requests a second for both and their ratio.
#
# Settings: LUMORA_BENCH_DB_PORT and LUMORA_BENCH_API_PORT (the ports; the
# program at REV listens on the next one), LUMORA_BENCH_ROUNDS (the scenarios
# are run that many times, default 1; with --against the two programs take
# turns going first), LUMORA_DB_DIR (where the throwaway MariaDB lives),
# LUMORA_JOBS (build parallelism), LUMORA_BENCH_SERVER_WRAP (a command this
# program's server runs under, such as "perf record -g -o FILE --", for
# profiling).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BASE_REV=""
if [ "${1:-}" = "--against" ]; then
  BASE_REV="${2:?--against needs a commit}"
  shift 2
fi
SECONDS_EACH="${1:-5}"
ROUNDS="${LUMORA_BENCH_ROUNDS:-1}"
# Below 32768, where no client's own port is ever picked: the benchmark's
# thousands of connections would otherwise be likely to hold one.
DB_PORT="${LUMORA_BENCH_DB_PORT:-23377}"
API_PORT="${LUMORA_BENCH_API_PORT:-18080}"
USER_="${LUMORA_DB_USER:-lumora}"
PASS_="${LUMORA_DB_PASSWORD:-lumora}"
JOBS="${LUMORA_JOBS:-$(nproc)}"

./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$JOBS" --target api-lumora loadgen >/dev/null
BIN="$ROOT/build/release"

# The servers under test: "this" and, with --against, "base".
declare -A PROGRAM PORT PID RUN_DIR
PROGRAM[this]="$BIN/api-lumora"
PORT[this]="$API_PORT"
SERVERS=(this)
if [ -n "$BASE_REV" ]; then
  BASE_COMMIT="$(git rev-parse --verify "$BASE_REV^{commit}")"
  PROGRAM[base]="$(./bench/program-at.sh "$BASE_COMMIT" bench-base "$JOBS")"
  PORT[base]=$((API_PORT + 1))
  SERVERS=(this base)
fi

cleanup() {
  for s in "${SERVERS[@]}"; do
    [ -n "${PID[$s]:-}" ] && kill "${PID[$s]}" 2>/dev/null && wait "${PID[$s]}" 2>/dev/null || true
  done
  ./scripts/mariadb.sh stop bench >/dev/null 2>&1 || true
}
trap cleanup EXIT

./scripts/mariadb.sh start bench "$DB_PORT" >/dev/null
for f in db/vzq_online.sql $(ls db/*.sql | grep -v '/vzq_online.sql$'); do
  ./scripts/mariadb.sh sql bench < "$f"
done
for f in db/demo/*.sql; do ./scripts/mariadb.sh sql bench < "$f"; done
# The rows the write scenarios change, one for each client: ids 1 to 64 (the
# demo's own rows keep what they hold).
WRITE_ROWS=64
./scripts/mariadb.sh sql bench <<SQL
INSERT IGNORE INTO vzq_online.sync_tabel (id, nama_tabel, body, flag_data, last_update, keterangan)
WITH RECURSIVE c (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < $WRITE_ROWS)
SELECT n, 'bench', 'keterangan', 1, NOW(), 'bench' FROM c;
SQL

export LUMORA_API_SECRET="$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 32)"
for s in "${SERVERS[@]}"; do
  RUN_DIR[$s]="$BIN/bench-run/$s"
  mkdir -p "${RUN_DIR[$s]}"
  cat > "${RUN_DIR[$s]}/api-lumora.ini" <<INI
[Configuration]
KoneksiDefault=0
[KONEKSI_01]
Name=Bench
Host=127.0.0.1
Port=$DB_PORT
UserName=$(printf '%s\n' "$USER_" | "${PROGRAM[$s]}" --encipher)
Password=$(printf '%s\n' "$PASS_" | "${PROGRAM[$s]}" --encipher)
DatabaseName=vzq_online
INI
done

# A server reads its port from the parameter table when it starts.
start_server() {
  local s="$1" wrap=""
  [ "$s" = this ] && wrap="${LUMORA_BENCH_SERVER_WRAP:-}"
  echo "INSERT INTO vzq_online.parameter (id, value) VALUES ('PORT_API_LUMORAONLINE', '${PORT[$s]}')
        ON DUPLICATE KEY UPDATE value = VALUES(value);" | ./scripts/mariadb.sh sql bench
  $wrap "${PROGRAM[$s]}" --headless --ini "${RUN_DIR[$s]}/api-lumora.ini" 2>"${RUN_DIR[$s]}/server.log" &
  PID[$s]=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:${PORT[$s]}/" && return 0
    sleep 0.1
  done
  cat "${RUN_DIR[$s]}/server.log"
  exit 1
}
stop_server() {
  kill "${PID[$1]}" && wait "${PID[$1]}" 2>/dev/null || true
  PID[$1]=""
}
peak() { grep VmHWM "/proc/${PID[$1]}/status" | awk '{printf "%.1f MiB", $2/1024}'; }

# Every result line is kept, to be summed up at the end.
RESULTS="$(mktemp)"
trap 'cleanup; rm -f "$RESULTS"' EXIT
api() {  # server, path, body, clients, label, [loadgen http options...]
  local line
  line="$("$BIN/bench/loadgen" http "${@:6}" "${PORT[$1]}" "$2" "$3" "$4" "$SECONDS_EACH" "$LUMORA_API_SECRET" "$1  $5")"
  echo "$line"
  echo "$5|$1|$(awk '{for (i = 1; i <= NF; ++i) if ($i == "req/s") print $(i - 1)}' <<< "$line")" >> "$RESULTS"
}
sql() {  # sql, clients, label
  local line
  line="$("$BIN/bench/loadgen" sql 127.0.0.1 "$DB_PORT" "$USER_" "$PASS_" vzq_online "$1" "$2" "$SECONDS_EACH" "sql   $3")"
  echo "$line"
  echo "$3|sql|$(awk '{for (i = 1; i <= NF; ++i) if ($i == "req/s") print $(i - 1)}' <<< "$line")" >> "$RESULTS"
}

ONE_ID="$(echo "SELECT NASABAH_ID FROM vzq_online.nasabah ORDER BY NASABAH_ID LIMIT 1" | ./scripts/mariadb.sh sql bench -N)"
echo "machine: $(nproc) cores; $SECONDS_EACH s per scenario; MariaDB $(./scripts/mariadb.sh sql bench -N <<< 'SELECT VERSION()')"
[ -n "$BASE_REV" ] && echo "this: $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' with changes'); base: $BASE_REV ($(git rev-parse --short "$BASE_COMMIT"))"
echo

KREDIT_ROWS="$(./scripts/mariadb.sh sql bench -N <<< "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='vzq_online' AND table_name='kredit'")"
for round in $(seq 1 "$ROUNDS"); do
  ORDER=("${SERVERS[@]}")
  if (( ${#SERVERS[@]} == 2 && round % 2 == 0 )); then ORDER=(base this); fi
  for s in "${ORDER[@]}"; do start_server "$s"; done
  for clients in 1 32; do
    for s in "${ORDER[@]}"; do api "$s" /nasabah "{\"nasabah_id\":\"$ONE_ID\"}" "$clients" "api /nasabah one row      clients=$clients"; done
    sql "select * from nasabah WHERE \`nasabah_id\` = '$ONE_ID' LIMIT 1000" "$clients" "api /nasabah one row      clients=$clients"
    for s in "${ORDER[@]}"; do api "$s" /nasabah "" "$clients" "api /nasabah 1000 rows    clients=$clients"; done
    sql "select * from nasabah LIMIT 1000" "$clients" "api /nasabah 1000 rows    clients=$clients"
  done
  for s in "${ORDER[@]}"; do echo "server peak memory (VmHWM) after the /nasabah scenarios, $s: $(peak "$s")"; done

  # Writes: client k changes row k, {n} a value it never wrote before. Only an
  # envelope of code 200 is a done update; a refusal comes with status 200 too.
  for clients in 1 32; do
    for s in "${ORDER[@]}"; do
      api "$s" /sync_tabel '{"id":"{client}","keterangan":"bench {n}"}' "$clients" "api PUT /sync_tabel by id clients=$clients" \
        --method PUT --expect '{"code":200,'
    done
    sql "UPDATE sync_tabel SET keterangan = 'bench {n}', last_update = NOW() WHERE id = '{client}'" "$clients" "api PUT /sync_tabel by id clients=$clients"
  done
  for s in "${ORDER[@]}"; do stop_server "$s"; done

  # The wide answer: a fresh server, so its peak memory is this answer's alone.
  if [ "$KREDIT_ROWS" = "1" ]; then
    for s in "${ORDER[@]}"; do
      start_server "$s"
      if curl -s -H "Date: x" "http://127.0.0.1:${PORT[$s]}/kredit" -o /dev/null -w '%{http_code}' | grep -q 200; then
        BEFORE="$(peak "$s")"
        api "$s" /kredit "" 1 "api /kredit unfiltered     clients=1 (time to last byte)"
        echo "server peak memory, $s: $BEFORE before, $(peak "$s") after the /kredit scenario"
      fi
      stop_server "$s"
    done
    sql "select * from kredit" 1 "api /kredit unfiltered     clients=1 (time to last byte)"
  fi
  echo
done

# Means over the rounds: requests a second, each program's ratio to the plain
# client running the same statement in the same round, and with --against this
# program's ratio to the base.
echo "summary over $ROUNDS round(s), mean requests a second:"
awk -F'|' -v base="$BASE_REV" '
  { key = $1; if (!(key in seen)) { seen[key] = 1; order[++n] = key } sum[key, $2] += $3; cnt[key, $2]++ }
  END {
    if (base != "") printf "%-60s %10s %10s %10s %8s %8s %8s\n", "scenario", "this", "base", "sql", "this/sql", "base/sql", "this/base"
    else printf "%-60s %10s %10s %8s\n", "scenario", "this", "sql", "this/sql"
    for (i = 1; i <= n; ++i) {
      k = order[i]
      t = cnt[k, "this"] ? sum[k, "this"] / cnt[k, "this"] : 0
      q = cnt[k, "sql"] ? sum[k, "sql"] / cnt[k, "sql"] : 0
      if (base != "") {
        b = cnt[k, "base"] ? sum[k, "base"] / cnt[k, "base"] : 0
        printf "%-60s %10.1f %10.1f %10.1f %8.3f %8.3f %8.3f\n", k, t, b, q, q ? t / q : 0, q ? b / q : 0, b ? t / b : 0
      } else {
        printf "%-60s %10.1f %10.1f %8.3f\n", k, t, q, q ? t / q : 0
      }
    }
  }' "$RESULTS"
