#!/bin/sh
# A throwaway PostgreSQL server for the tests, in a folder of its own, on a private socket only.
#   postgres_server.sh start DIR   prints the libpq URL of database "postgres"
#   postgres_server.sh stop DIR
# initdb refuses to run as root, so as root the server runs as the user postgres.
set -eu
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "postgres_server: initdb not found: install postgresql (scripts/setup.sh)" >&2; exit 1; }
as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
port=${SABLE_TEST_PG_PORT:-55432}
case $action in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ "$(id -u)" = 0 ] && chown postgres "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U test -A trust --no-sync -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 30 \
      -o "-k $dir -p $port -c listen_addresses='' -c fsync=off" start >/dev/null ||
      { cat "$dir/log" >&2; exit 1; }
    printf 'postgresql:///postgres?host=%s&port=%s&user=test\n' "$dir" "$port"
    ;;
  stop)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
    ;;
esac
