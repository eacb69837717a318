#!/usr/bin/env bash
# Runs the API server against a throwaway MariaDB filled with the demo data.
#
#   ./scripts/run.sh          headless server in the foreground; Ctrl+C stops it
#   ./scripts/run.sh --gui    the operator's window instead (needs a desktop)
#
# Settings: LUMORA_API_SECRET (generated for this session when unset),
# LUMORA_CIPHER_KEY (likewise), LUMORA_DEMO_DB_PORT (MariaDB port, default
# 23307), LUMORA_DEMO_PORT (HTTP port; otherwise the parameter table's, 8080).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$(pwd)"

GUI=0
for arg in "$@"; do
  case "$arg" in
    --gui) GUI=1 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$arg' (only --gui)" >&2; exit 2 ;;
  esac
done

is_port() { [[ "$1" =~ ^[0-9]{1,5}$ ]] && (( 10#$1 >= 1 && 10#$1 <= 65535 )); }

# 32 random letters and digits.
random_secret() {
  local s=""
  while (( ${#s} < 32 )); do
    s+="$(LC_ALL=C tr -dc 'A-Za-z0-9' < <(head -c 256 /dev/urandom))"
  done
  printf '%s' "${s:0:32}"
}

# Below 32768, where no client's own port is ever picked (see test.sh).
DB_PORT="${LUMORA_DEMO_DB_PORT:-23307}"
is_port "$DB_PORT" || { echo "run.sh: LUMORA_DEMO_DB_PORT is not a port: '$DB_PORT'" >&2; exit 2; }
if [[ -n "${LUMORA_DEMO_PORT:-}" ]] && ! is_port "$LUMORA_DEMO_PORT"; then
  echo "run.sh: LUMORA_DEMO_PORT is not a port: '$LUMORA_DEMO_PORT'" >&2; exit 2
fi

./scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)"

EXE="$ROOT/build/release/api-lumora"
RUN_DIR="$ROOT/build/release/run"
INI="$RUN_DIR/api-lumora.ini"
DB_NAME=vzq_online
DB_USER="${LUMORA_DB_USER:-lumora}"
DB_PASSWORD="${LUMORA_DB_PASSWORD:-lumora}"

SERVER_PID=""
CLEANED=0
cleanup() {
  (( CLEANED )) && return
  CLEANED=1
  if [[ -n "$SERVER_PID" ]] && kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "run.sh: stopping the API server"
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    for _ in $(seq 1 40); do
      kill -0 "$SERVER_PID" 2>/dev/null || break
      sleep 0.25
    done
    kill -KILL "$SERVER_PID" 2>/dev/null || true
  fi
  echo "run.sh: stopping the demo MariaDB"
  "$ROOT/scripts/mariadb.sh" stop demo || true
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

./scripts/mariadb.sh start demo "$DB_PORT"

# Schemas: the main database first, the others in name order, each into the
# database its file is named after; then the demo rows.
shopt -s nullglob
schemas=()
[[ -f "db/$DB_NAME.sql" ]] && schemas+=("db/$DB_NAME.sql")
while IFS= read -r f; do
  [[ "$f" == "db/$DB_NAME.sql" ]] || schemas+=("$f")
done < <(printf '%s\n' db/*.sql | LC_ALL=C sort)
for f in "${schemas[@]}"; do
  [[ -f "$f" ]] || continue
  db="$(basename "$f" .sql)"
  [[ "$db" =~ ^[A-Za-z0-9_]+$ ]] || { echo "run.sh: skipping $f (not a database name)" >&2; continue; }
  echo "run.sh: loading $f"
  echo "CREATE DATABASE IF NOT EXISTS \`$db\`" | ./scripts/mariadb.sh sql demo
  ./scripts/mariadb.sh sql demo "$db" <"$f"
done
echo "CREATE DATABASE IF NOT EXISTS \`$DB_NAME\`" | ./scripts/mariadb.sh sql demo
while IFS= read -r f; do
  [[ -f "$f" ]] || continue
  echo "run.sh: loading $f"
  ./scripts/mariadb.sh sql demo "$DB_NAME" <"$f"
done < <(printf '%s\n' db/demo/*.sql | LC_ALL=C sort)
shopt -u nullglob

if [[ -n "${LUMORA_DEMO_PORT:-}" ]]; then
  API_PORT="$((10#$LUMORA_DEMO_PORT))"
  ./scripts/mariadb.sh sql demo "$DB_NAME" <<EOF
INSERT INTO parameter SET \`id\`='PORT_API_LUMORAONLINE', \`value\`='$API_PORT'
  ON DUPLICATE KEY UPDATE \`value\`='$API_PORT';
EOF
else
  API_PORT="$(echo "SELECT \`value\` FROM parameter WHERE id='PORT_API_LUMORAONLINE'" \
    | ./scripts/mariadb.sh sql demo "$DB_NAME" -N 2>/dev/null || true)"
  is_port "${API_PORT:-}" || API_PORT=8080
  API_PORT="$((10#$API_PORT))"
fi

# Secrets for this session only, when the user brought none. Neither is printed.
if [[ -z "${LUMORA_CIPHER_KEY:-}" ]]; then
  LUMORA_CIPHER_KEY="$(random_secret)"
  export LUMORA_CIPHER_KEY
  echo "run.sh: LUMORA_CIPHER_KEY was not set; generated one for this session"
fi
if [[ -z "${LUMORA_API_SECRET:-}" ]]; then
  LUMORA_API_SECRET="$(random_secret)"
  export LUMORA_API_SECRET
  echo "run.sh: LUMORA_API_SECRET was not set; generated one for this session"
  echo "        (set it yourself to sign requests of your own)"
fi

# The connection profile, with the credentials enciphered by the program itself.
enc_user="$(printf '%s\n' "$DB_USER" | "$EXE" --encipher)"
enc_password="$(printf '%s\n' "$DB_PASSWORD" | "$EXE" --encipher)"
mkdir -p "$RUN_DIR"
umask 077
cat >"$INI" <<EOF
[Configuration]
KoneksiDefault=0

[KONEKSI_01]
Name=Demo
Host=127.0.0.1
Port=$DB_PORT
UserName=$enc_user
Password=$enc_password
DatabaseName=$DB_NAME
EOF

# A customer id from the demo rows for the example request.
NASABAH_ID="$(echo "SELECT nasabah_id FROM nasabah ORDER BY nasabah_id LIMIT 1" \
  | ./scripts/mariadb.sh sql demo "$DB_NAME" -N 2>/dev/null || true)"
[[ "$NASABAH_ID" =~ ^[A-Za-z0-9._-]+$ ]] || NASABAH_ID=0000000001

if (( GUI )); then
  if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: warning: no DISPLAY or WAYLAND_DISPLAY; the window needs a desktop" >&2
  fi
  "$EXE" --ini "$INI" &
  SERVER_PID=$!
  echo "run.sh: press Start in the window to serve on port $API_PORT"
else
  "$EXE" --headless --ini "$INI" &
  SERVER_PID=$!
  ready=0
  for _ in $(seq 1 60); do
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$API_PORT/"; then
      ready=1
      break
    fi
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.5
  done
  if (( ! ready )); then
    echo "run.sh: the API server did not answer on port $API_PORT" >&2
    exit 1
  fi
fi

DATE="$(date -u '+%a, %d %b %Y %H:%M:%S GMT')"
KEY="$(printf '%s' "$LUMORA_API_SECRET$DATE" | sha256sum | cut -d' ' -f1)"
cat <<EOF

API-Lumora Online is serving on http://localhost:$API_PORT
Try:
  curl -s -X GET http://localhost:$API_PORT/nasabah -H "Date: $DATE" -H "x-api-key: $KEY" -H 'Content-Type: application/json' -d '{"nasabah_id":"$NASABAH_ID"}'

Ctrl+C stops the server and the demo database.
EOF

status=0
wait "$SERVER_PID" || status=$?
SERVER_PID=""
exit "$status"
