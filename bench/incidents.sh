#!/usr/bin/env bash
# A bank's bad week, run by hand beside the benchmark (never by CI): nine
# incidents one after the other on one throwaway MariaDB, each with a release
# program of its own (headless, on an account without special privileges),
# the database reached through a relay where an incident cuts, silences,
# resets or redirects the way. The last one is measured: an index dropped
# while 200 clients read by it. bench/incidents.cpp says what each step does.
#
#   ./bench/incidents.sh [--program PATH | --against REV] [--runs N] [--steps LIST]
#                        [--cores LIST] [--busy N]
#
#   --program PATH  run that build of the program (default: this tree's
#                   release program, built here)
#   --against REV   build the program as it was at REV (its own release
#                   preset, in a worktree under build/incidents-base) and run
#                   the sequence with it
#   --runs N        the whole sequence N times, each on a fresh database
#   --steps LIST    only these steps, always in order: 9, 1-5,9, 6-7,9, 8,9
#   --cores LIST    the database, the program and the clients pinned to these
#                   cores (taskset's list), as on a small bank machine;
#                   default: unpinned
#   --busy N        N busy loops on the other cores meanwhile (on any core
#                   when unpinned): the sequence beside other work
#
# Each run prints a line per step; step 9 ends with PASS or FAIL: at most
# max(2, cores/2) statements naming bss_log at every reading from 60 s to
# 80 s after the drop, and 95 % of the health requests in that window
# answered within 1 s. A table of the runs comes last. Everything a run saw
# is kept under build/incidents/<time>/run-<n>/: the lines it printed, the
# log of every program, the ini files, and step 9's raw samples.
#
# Settings: LUMORA_INCIDENTS_DB_PORT (the database, default 23390),
# LUMORA_INCIDENTS_DB2_PORT (the second, fresh database of the failover,
# default 23391), LUMORA_INCIDENTS_API_PORT (the first of the programs' 100
# ports, default 18300), LUMORA_DB_DIR (where the throwaway databases live),
# LUMORA_JOBS (build parallelism). The host lost without a word is a network
# namespace of its own, which needs root and iproute2; without them that step
# plays it with a relay on loopback.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CALLED_FROM="$PWD"
cd "$ROOT"

usage() {
  sed -n '/^#   \.\/bench/,/^#   --busy/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

PROGRAM=""
BASE_REV=""
RUNS=1
STEPS="1-9"
CORES=""
BUSY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --program) PROGRAM="$(cd "$CALLED_FROM" && realpath "${2:?--program needs a path}")"; shift 2 ;;
    --against) BASE_REV="${2:?--against needs a commit}"; shift 2 ;;
    --runs) RUNS="${2:?--runs needs a number}"; shift 2 ;;
    --steps) STEPS="${2:?--steps needs a list}"; shift 2 ;;
    --cores) CORES="${2:?--cores needs a list}"; shift 2 ;;
    --busy) BUSY="${2:?--busy needs a number}"; shift 2 ;;
    *) usage ;;
  esac
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$BUSY" =~ ^[0-9]+$ ]] || usage
[[ "$STEPS" =~ ^[1-9](-[1-9])?(,[1-9](-[1-9])?)*$ ]] || usage
[ -n "$PROGRAM" ] && [ -n "$BASE_REV" ] && usage

# Below 32768, where no client's own port is ever picked.
DB_PORT="${LUMORA_INCIDENTS_DB_PORT:-23390}"
DB2_PORT="${LUMORA_INCIDENTS_DB2_PORT:-23391}"
API_PORT="${LUMORA_INCIDENTS_API_PORT:-18300}"
ADMIN_USER="${LUMORA_DB_USER:-lumora}"
ADMIN_PASS="${LUMORA_DB_PASSWORD:-lumora}"
JOBS="${LUMORA_JOBS:-$(nproc)}"
DB_NAME=incidents
DB2_NAME=incidents2

# A taskset list as its cores, one per word.
cores_of() {
  local part out=()
  IFS=, read -ra parts <<< "$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then
      for ((c = ${part%-*}; c <= ${part#*-}; ++c)); do out+=("$c"); done
    else
      out+=("$part")
    fi
  done
  echo "${out[@]}"
}
PIN=()
OTHER_PIN=()
if [ -n "$CORES" ]; then
  PIN=(taskset -c "$CORES")
  "${PIN[@]}" true || usage
  read -ra PINNED <<< "$(cores_of "$CORES")"
  OTHERS=()
  for ((c = 0; c < $(nproc --all); ++c)); do
    [[ " ${PINNED[*]} " == *" $c "* ]] || OTHERS+=("$c")
  done
  if [ ${#OTHERS[@]} -gt 0 ]; then
    OTHER_PIN=(taskset -c "$(IFS=,; echo "${OTHERS[*]}")")
  fi
fi

./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$JOBS" --target api-lumora incidents >/dev/null
BIN="$ROOT/build/release"
[ -n "$PROGRAM" ] || PROGRAM="$BIN/api-lumora"
WHAT="this tree, $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!bench' || echo ' with changes')"
[ "$PROGRAM" = "$BIN/api-lumora" ] || WHAT="$PROGRAM"
if [ -n "$BASE_REV" ]; then
  BASE_COMMIT="$(git rev-parse --verify "$BASE_REV^{commit}")"
  PROGRAM="$(./bench/program-at.sh "$BASE_COMMIT" incidents-base "$JOBS")"
  WHAT="$BASE_REV ($(git rev-parse --short "$BASE_COMMIT"))"
fi
[ -x "$PROGRAM" ] || { echo "incidents.sh: no program at $PROGRAM" >&2; exit 1; }

OUT="$BIN/../incidents/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$OUT"
OUT="$(realpath "$OUT")"

DRIVER_PID=""
BUSY_PIDS=()
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$DRIVER_PID" ] && kill -0 "$DRIVER_PID" 2>/dev/null; then
    kill -TERM "$DRIVER_PID" 2>/dev/null || true
    wait "$DRIVER_PID" 2>/dev/null || true
  fi
  for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  ./scripts/mariadb.sh stop "$DB2_NAME" >/dev/null 2>&1 || true
  ./scripts/mariadb.sh stop "$DB_NAME" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export LUMORA_API_SECRET="$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 32)"
echo "program: $WHAT; cores: ${CORES:-unpinned, $(nproc) available}; busy loops: $BUSY; steps $STEPS; $RUNS run(s)"
echo "kept in $OUT"
for ((i = 0; i < BUSY; ++i)); do
  "${OTHER_PIN[@]}" bash -c 'while :; do :; done' &
  BUSY_PIDS+=($!)
done

for ((run = 1; run <= RUNS; ++run)); do
  RUN_DIR="$OUT/run-$run"
  mkdir -p "$RUN_DIR"
  "${PIN[@]}" ./scripts/mariadb.sh start "$DB_NAME" "$DB_PORT" >/dev/null
  for f in db/vzq_online.sql $(ls db/*.sql | grep -v '/vzq_online.sql$'); do
    ./scripts/mariadb.sh sql "$DB_NAME" < "$f"
  done
  # The rows the steps' writes wait on.
  ./scripts/mariadb.sh sql "$DB_NAME" <<SQL
INSERT INTO vzq_online.sync_tabel (id, nama_tabel, body, flag_data, last_update, keterangan)
WITH RECURSIVE c (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 64)
SELECT n, 'incidents', 'keterangan', 0, NOW(), 'as stored' FROM c;
SQL
  "${PIN[@]}" "$BIN/bench/incidents" --program "$PROGRAM" --source "$ROOT" --out "$RUN_DIR" \
    --db-port "$DB_PORT" --db2-port "$DB2_PORT" --db-name "$DB_NAME" --db2-name "$DB2_NAME" \
    --api-ports "$API_PORT" --admin-user "$ADMIN_USER" --admin-password "$ADMIN_PASS" \
    --steps "$STEPS" --run "$run" > >(tee "$RUN_DIR/steps.txt") 2>&1 &
  DRIVER_PID=$!
  status=0
  wait "$DRIVER_PID" || status=$?
  DRIVER_PID=""
  # Interrupted (Ctrl+C, a stop): no run after it.
  [ "$status" -lt 128 ] || exit "$status"
  [ "$status" -eq 0 ] || echo "run $run: the driver ended with status $status"
  ./scripts/mariadb.sh stop "$DB_NAME" >/dev/null
  echo
done

echo "program: $WHAT; cores: ${CORES:-unpinned}; busy loops: $BUSY"
printf '%-4s %-10s %-6s %-22s %-18s %-18s %-9s %-9s %-7s %s\n' run steps cores "most at 60-80 s (goal)" \
  "health 60-80 s" "health after drop" slowest "new conn" result seconds
for ((run = 1; run <= RUNS; ++run)); do
  f="$OUT/run-$run/summary.tsv"
  if [ ! -s "$f" ]; then
    printf '%-4s (no summary: see %s)\n' "$run" "$OUT/run-$run/steps.txt"
    continue
  fi
  IFS=$'\t' read -r r steps cores most goal window after slowest conns result secs < "$f"
  printf '%-4s %-10s %-6s %-22s %-18s %-18s %-9s %-9s %-7s %s\n' "$r" "$steps" "$cores" "$most ($goal)" "$window" \
    "$after" "$slowest" "$conns" "$result" "$secs"
done
