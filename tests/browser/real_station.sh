#!/bin/sh
# Runs a real `sable station` over the simulator for the browser test:
#   real_station.sh SABLE WORK_DIR SLOTS FAILING_PORT [TOKEN]
# Parts follow one another at once on every port but FAILING_PORT, whose part stays in its socket
# (its presence file says so) and fails its first download, so that it can be re-run from the page.
set -eu
sable=$1
work=$2
slots=$3
failing=$4
token=${5:-}
rm -rf "$work"
mkdir -p "$work/devices/port_$failing"
cd "$work"
. "$(dirname "$0")/../cli/data/make_inputs.sh"
echo "present part-in-socket-$failing" >"devices/port_$failing/presence"
export ROOK_DEVICE_ROOT="$work/devices" ROOK_LINK_SPEED=3M
export ROOK_FAIL_PORT="$failing" ROOK_FAIL_AT_FILE=4 ROOK_FAIL_AT_BYTE=65536 ROOK_FAIL_COUNT=1
# shellcheck disable=SC2086  # demo_inputs is a list of names
exec "$sable" station --product SableDemo --ports "1-$slots" --http 127.0.0.1:0 \
  ${token:+--http-token "$token"} --db "sqlite:$work/station.db" $demo_inputs
