#!/usr/bin/env bash
# A throwaway PostgreSQL 15 server for the tests.
#   pg-test-server.sh start ENVFILE   initdb into a fresh temporary folder, start it on
#                                     127.0.0.1 at a free port, write how to reach it to ENVFILE
#   pg-test-server.sh stop ENVFILE    stop it, remove its folder and ENVFILE (never fails)
#   pg-test-server.sh env ENVFILE     print PG* exports for the running server (for eval)
# When no server can be started, ENVFILE says PGTEST_STATUS=unavailable and the tests skip;
# under CI=true that is a failure instead.
set -u

usage() {
  echo "usage: pg-test-server.sh start|stop|env ENVFILE" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
envfile=$2

bin_dir=${PGTEST_BIN:-/usr/lib/postgresql/15/bin}
superuser=postgres
db_user=rowfeed
db_name=rowfeed
server_dir=

# A value as one single-quoted shell word.
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# A value of ENVFILE, read without running the file.
env_value() {
  local line
  line=$(grep -m1 "^$1=" "$envfile" 2>/dev/null) || return 1
  line=${line#*=}
  line=${line#\'}
  line=${line%\'}
  printf '%s' "${line//\'\\\'\'/\'}"
}

random_secret() { od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; }

# Server binaries run as the invoking user, or as the postgres account under root
# (initdb and postgres refuse to run as root).
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

write_envfile() {
  local tmp="$envfile.tmp.$$"
  (umask 077 && printf '%s\n' "$@" >"$tmp") && mv -f "$tmp" "$envfile"
}

stop_server() {
  local dir=$1 bin=$2
  # Only a folder this script made is removed.
  case $dir in */rowfeed-pg.*) ;; *) return 0 ;; esac
  [ -d "$dir" ] || return 0
  if [ -f "$dir/data/postmaster.pid" ] && [ -x "$bin/pg_ctl" ]; then
    as_server_user "$bin/pg_ctl" stop -D "$dir/data" -m fast -w -t 30 >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

unavailable() {
  local reason=$1
  [ -n "$server_dir" ] && stop_server "$server_dir" "$bin_dir"
  if [ "${CI:-}" = "true" ]; then
    echo "pg-test-server: cannot start the PostgreSQL test server: $reason" >&2
    rm -f "$envfile"
    exit 1
  fi
  write_envfile "PGTEST_STATUS=unavailable" "PGTEST_REASON=$(quote "$reason")" || exit 1
  echo "pg-test-server: PostgreSQL tests will be skipped: $reason"
  exit 0
}

start() {
  # A server left behind by an interrupted run goes first.
  [ -f "$envfile" ] && stop_quietly

  local tool
  for tool in initdb pg_ctl postgres psql; do
    [ -x "$bin_dir/$tool" ] ||
      unavailable "$bin_dir/$tool is missing (install the Debian packages postgresql-15 and postgresql-client-15)"
  done

  local base=${TMPDIR:-/tmp}
  if [ "$(id -u)" -eq 0 ]; then
    id -u postgres >/dev/null 2>&1 ||
      unavailable "running as root, and there is no postgres system account to run the server as"
    base=/tmp  # a TMPDIR under /root would be out of the postgres account's reach
  fi
  server_dir=$(mktemp -d "$base/rowfeed-pg.XXXXXX") || unavailable "cannot create a folder in $base"
  chmod 700 "$server_dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$server_dir"

  local super_password
  super_password=$(random_secret)
  (umask 077 && printf '%s\n' "$super_password" >"$server_dir/pwfile")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$server_dir/pwfile"
  if ! as_server_user "$bin_dir/initdb" -D "$server_dir/data" -U "$superuser" \
      --pwfile="$server_dir/pwfile" --auth=scram-sha-256 --encoding=UTF8 --locale=C \
      --no-sync >"$server_dir/initdb.log" 2>&1; then
    local detail
    detail=$(tail -n 3 "$server_dir/initdb.log" | tr '\n' ' ')
    unavailable "initdb failed: $detail"
  fi
  rm -f "$server_dir/pwfile"

  # The port lives in the configuration, so that a test may stop and start the server again.
  cat >>"$server_dir/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$server_dir'
include_if_exists = 'rowfeed_port.conf'
EOF

  # A port taken by anyone else makes the start fail at once; then the next one is tried.
  local port started=0 _
  port=$((20000 + RANDOM % 40000))
  for _ in $(seq 1 20); do
    echo "port = $port" >"$server_dir/data/rowfeed_port.conf"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$server_dir/data/rowfeed_port.conf"
    if as_server_user "$bin_dir/pg_ctl" start -D "$server_dir/data" -w -t 30 \
        -l "$server_dir/server.log" >/dev/null 2>&1; then
      started=1
      break
    fi
    port=$((port + 1 + RANDOM % 97))
    [ "$port" -lt 60000 ] || port=$((20000 + RANDOM % 1000))
  done
  if [ "$started" -ne 1 ]; then
    local detail
    detail=$(tail -n 3 "$server_dir/server.log" 2>/dev/null | tr '\n' ' ')
    unavailable "the server did not start on 127.0.0.1 (20 ports tried): $detail"
  fi

  local password
  password=$(random_secret)
  # Fed through standard input: the password never appears in a process's arguments.
  if ! PGPASSWORD=$super_password "$bin_dir/psql" -X -q -v ON_ERROR_STOP=1 \
      -h 127.0.0.1 -p "$port" -U "$superuser" -d postgres >"$server_dir/setup.log" 2>&1 <<EOF
CREATE ROLE $db_user LOGIN PASSWORD '$password';
CREATE DATABASE $db_name OWNER $db_user ENCODING 'UTF8' TEMPLATE template0 LOCALE 'C';
EOF
  then
    unavailable "creating the test role and database failed: $(tr '\n' ' ' <"$server_dir/setup.log")"
  fi

  write_envfile \
    "PGTEST_STATUS=running" \
    "PGTEST_HOST=127.0.0.1" \
    "PGTEST_PORT=$port" \
    "PGTEST_USER=$db_user" \
    "PGTEST_PASSWORD=$password" \
    "PGTEST_DB=$db_name" \
    "PGTEST_DIR=$(quote "$server_dir")" \
    "PGTEST_BIN=$(quote "$bin_dir")" \
    "PGTEST_SUPERUSER=$superuser" \
    "PGTEST_SUPERPASSWORD=$super_password" ||
    unavailable "cannot write $envfile"

  echo "PostgreSQL test server running in $server_dir"
  echo "  psql -h 127.0.0.1 -p $port -U $db_user $db_name   (password: PGTEST_PASSWORD in $envfile)"
  echo "  stop it with: $0 stop $envfile"
}

stop_quietly() {
  local dir bin
  dir=$(env_value PGTEST_DIR) || dir=
  bin=$(env_value PGTEST_BIN) || bin=$bin_dir
  [ -n "$dir" ] && stop_server "$dir" "$bin"
  rm -f "$envfile"
}

print_env() {
  [ "$(env_value PGTEST_STATUS)" = "running" ] || {
    echo "pg-test-server: no running server in $envfile" >&2
    exit 1
  }
  local key
  for key in HOST PORT USER PASSWORD; do
    printf 'export PG%s=%s\n' "$key" "$(quote "$(env_value "PGTEST_$key")")"
  done
  printf 'export PGDATABASE=%s\n' "$(quote "$(env_value PGTEST_DB)")"
}

case $action in
  start) start ;;
  stop) stop_quietly; exit 0 ;;
  env) print_env ;;
  *) usage ;;
esac
