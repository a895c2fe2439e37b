#!/bin/sh
# Runs a command beside a throwaway PostgreSQL server: SABLE_TEST_POSTGRES_URL names it.
#   with_postgres.sh DIR COMMAND...
set -u
dir=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
SABLE_TEST_POSTGRES_URL=$(sh "$here/postgres_server.sh" start "$dir") || exit 1
export SABLE_TEST_POSTGRES_URL
"$@"
status=$?
sh "$here/postgres_server.sh" stop "$dir"
exit $status
