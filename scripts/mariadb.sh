#!/usr/bin/env bash
# Throwaway MariaDB servers for tests and the demo. Never touches the system's
# own MariaDB service: each server lives in its own directory with its own
# option file, socket, pid file and error log.
#
#   scripts/mariadb.sh start   NAME PORT   fresh data dir, start, create the TCP user
#   scripts/mariadb.sh restart NAME PORT   stop and start again keeping the data dir
#   scripts/mariadb.sh stop    NAME        clean shutdown (no-op when not running)
#   scripts/mariadb.sh sql     NAME [ARGS] mariadb client as root through the socket,
#                                          statements on stdin, ARGS passed to it
#
# Settings: LUMORA_DB_DIR (default /tmp/lumora-db), LUMORA_DB_USER and
# LUMORA_DB_PASSWORD (default lumora / lumora) for the TCP user.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

DB_ROOT="${LUMORA_DB_DIR:-/tmp/lumora-db}"
DB_USER="${LUMORA_DB_USER:-lumora}"
DB_PASSWORD="${LUMORA_DB_PASSWORD:-lumora}"
START_TIMEOUT=60
STOP_TIMEOUT=60

die() { echo "mariadb.sh: $*" >&2; exit 1; }

usage() {
  cat >&2 <<'EOF'
usage: scripts/mariadb.sh start NAME PORT
       scripts/mariadb.sh restart NAME PORT
       scripts/mariadb.sh stop NAME
       scripts/mariadb.sh sql NAME [mariadb client arguments]
EOF
  exit 2
}

check_name() {
  [[ "$1" =~ ^[A-Za-z0-9_-]+$ ]] || die "server name must be letters, digits, '_' or '-': '$1'"
}

check_port() {
  if ! [[ "$1" =~ ^[0-9]{1,5}$ ]] || (( 10#$1 < 1 || 10#$1 > 65535 )); then
    die "not a TCP port: '$1'"
  fi
}

# Paths of server NAME.
set_paths() {
  DIR="$DB_ROOT/$1"
  DATADIR="$DIR/data"
  CNF="$DIR/my.cnf"
  SOCK="$DIR/mariadb.sock"
  PIDFILE="$DIR/mariadb.pid"
  ERRLOG="$DIR/error.log"
  # The socket path must fit in sun_path (108 bytes with the terminator).
  (( ${#SOCK} < 100 )) || die "socket path too long, use a shorter LUMORA_DB_DIR: $SOCK"
}

# The pid of the running server of this directory, or nothing. The pid is only
# trusted when that process really is a MariaDB server.
server_pid() {
  local pid
  [[ -f "$PIDFILE" ]] || return 0
  pid="$(tr -dc '0-9' <"$PIDFILE")"
  [[ -n "$pid" ]] || return 0
  if [[ -r "/proc/$pid/comm" ]] && grep -Eq '^(mariadbd|mysqld)$' "/proc/$pid/comm"; then
    echo "$pid"
  fi
}

alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

client_root() { mariadb --no-defaults --socket="$SOCK" --user=root "$@"; }

write_cnf() {
  local port="$1"
  cat >"$CNF" <<EOF
[mariadbd]
datadir=$DATADIR
socket=$SOCK
pid-file=$PIDFILE
# Temporary files of its own: servers bootstrapping side by side must not
# meet in the shared /tmp.
tmpdir=$DIR/tmp
log-error=$ERRLOG
port=$port
bind-address=127.0.0.1
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
skip-log-bin
innodb_buffer_pool_size=256M
max_connections=300
# Every account's sessions are counted, so a test may set at run time the cap
# every account without one of its own has (max_user_connections), as a bank
# sets it for its applications: a server started without one refuses it
# until restarted.
max_user_connections=100000
innodb_flush_log_at_trx_commit=2
skip-name-resolve
EOF
}

# Something else on the port would make the server fail late and obscurely.
check_port_free() {
  if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
    die "port $1 on 127.0.0.1 is already in use"
  fi
}

launch() {
  local port="$1" pid waited=0
  rm -f "$PIDFILE" "$SOCK"
  # Detached from our stdio so callers capturing our output never wait on it.
  mariadbd --defaults-file="$CNF" --user="$(id -un)" </dev/null >>"$ERRLOG" 2>&1 &
  pid=$!
  until mariadb-admin --no-defaults --socket="$SOCK" --user=root --connect-timeout=2 ping >/dev/null 2>&1; do
    if ! alive "$pid" || (( waited >= START_TIMEOUT * 4 )); then
      echo "mariadb.sh: server '$NAME' did not come up on port $port; error log tail:" >&2
      tail -n 40 "$ERRLOG" >&2 || true
      kill -KILL "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.25
    waited=$((waited + 1))
  done
}

# The TCP user the tests and the program log in with. Idempotent: an existing
# user keeps its password and grants.
create_user() {
  local u p
  # Quote for a SQL string literal: backslash and single quote doubled/escaped.
  u="${DB_USER//\\/\\\\}"; u="${u//\'/\'\'}"
  p="${DB_PASSWORD//\\/\\\\}"; p="${p//\'/\'\'}"
  client_root <<EOF
CREATE USER IF NOT EXISTS '$u'@'%' IDENTIFIED BY '$p';
CREATE USER IF NOT EXISTS '$u'@'127.0.0.1' IDENTIFIED BY '$p';
GRANT ALL PRIVILEGES ON *.* TO '$u'@'%' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$u'@'127.0.0.1' WITH GRANT OPTION;
FLUSH PRIVILEGES;
EOF
}

do_stop() {
  local pid waited=0
  pid="$(server_pid)"
  if [[ -z "$pid" ]]; then
    rm -f "$SOCK"
    return 0
  fi
  # A server a test stopped (SIGSTOP, a host that freezes) and could not
  # continue answers nothing, not even a shutdown, until continued.
  kill -CONT "$pid" 2>/dev/null || true
  mariadb-admin --no-defaults --socket="$SOCK" --user=root --connect-timeout=5 shutdown >/dev/null 2>&1 \
    || kill -TERM "$pid" 2>/dev/null || true
  while alive "$pid"; do
    if (( waited == STOP_TIMEOUT * 4 )); then
      kill -TERM "$pid" 2>/dev/null || true
    elif (( waited >= (STOP_TIMEOUT + 10) * 4 )); then
      echo "mariadb.sh: server '$NAME' did not stop, killing pid $pid" >&2
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.25
    waited=$((waited + 1))
  done
  rm -f "$PIDFILE" "$SOCK"
}

do_start() {
  local port="$1"
  do_stop
  check_port_free "$port"
  rm -rf "$DIR"
  mkdir -p "$DATADIR" "$DIR/tmp"
  write_cnf "$port"
  if ! mariadb-install-db --defaults-file="$CNF" --datadir="$DATADIR" --user="$(id -un)" \
        --auth-root-authentication-method=normal --skip-test-db >"$DIR/install-db.log" 2>&1; then
    echo "mariadb.sh: mariadb-install-db failed for '$NAME'; error log tail:" >&2
    tail -n 40 "$ERRLOG" >&2 2>/dev/null || tail -n 40 "$DIR/install-db.log" >&2 || true
    exit 1
  fi
  launch "$port"
  create_user
  echo "MariaDB '$NAME' ready on 127.0.0.1:$port (socket $SOCK)"
}

do_restart() {
  local port="$1"
  if [[ ! -d "$DATADIR/mysql" ]]; then
    do_start "$port"
    return
  fi
  do_stop
  check_port_free "$port"
  write_cnf "$port"
  launch "$port"
  create_user
  echo "MariaDB '$NAME' restarted on 127.0.0.1:$port"
}

[[ $# -ge 2 ]] || usage
CMD="$1"
NAME="$2"
check_name "$NAME"
set_paths "$NAME"

case "$CMD" in
  start|restart)
    [[ $# -eq 3 ]] || usage
    check_port "$3"
    "do_$CMD" "$((10#$3))"
    ;;
  stop)
    [[ $# -eq 2 ]] || usage
    do_stop
    ;;
  sql)
    shift 2
    [[ -S "$SOCK" ]] || die "server '$NAME' is not running"
    client_root --default-character-set=utf8mb4 "$@"
    ;;
  *)
    usage
    ;;
esac
