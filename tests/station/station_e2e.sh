#!/bin/sh
# The station end to end, through the built sable (and Wine for the Windows build):
#   random    8 slots, parts arriving at random, 10% faulty, 200 parts: one row per part, and
#             the rows' parts and results are the ones the simulator recorded
#   kill      the same killed with SIGKILL midway and started again: finished rows kept, the
#             rows in progress become interrupted, nothing duplicated (Linux)
#   postgres  "random" against a PostgreSQL server the test starts, and a fixed run whose rows
#             equal those of the same run into SQLite (Linux)
#
#   station_e2e.sh MODE SABLE WORK DATA [EXEC_PREFIX]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
sable_exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
WORK=$3
DATA=$(cd "$4" && pwd)
exec_prefix=${5:-}
rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
cd "$WORK"
windows=0
case "$sable_exe" in *.exe) windows=1 ;; esac
native() { if [ "$windows" = 1 ]; then printf 'Z:%s' "$1" | tr '/' '\\'; else printf '%s' "$1"; fi; }
sable() { $exec_prefix "$sable_exe" "$@"; }
# A failure shows the end of what each station printed, so that a rare one can be read from the log.
fail() {
  echo "FAIL: $*" >&2
  for out in "$WORK"/*.out; do
    [ -f "$out" ] && { echo "--- $(basename "$out"):" >&2; tail -n 8 "$out" >&2; }
  done
  exit 1
}

. "$DATA/make_inputs.sh"
unset ROOK_LINK_SPEED ROOK_FAIL_PORT ROOK_FAIL_AT_FILE ROOK_FAIL_AT_BYTE ROOK_HANG_PORT ROOK_HANG_AT_FILE \
      ROOK_HANG_AT_BYTE ROOK_REFUSE_SUBSCRIBE_PORT ROOK_FAIL_COUNT ROOK_PART_WAIT 2>/dev/null || true
ROOK_DEVICE_ROOT=$(native "$WORK/devices")
# Short absences and stays keep 200 parts to a few seconds.
ROOK_PART_ARRIVAL=0.002-0.02
ROOK_PART_DWELL=0-0.01
ROOK_PART_FAULT_RATE=0.1
ROOK_PART_SEED=${SABLE_TEST_SEED:-1234}
export ROOK_DEVICE_ROOT ROOK_PART_ARRIVAL ROOK_PART_DWELL ROOK_PART_FAULT_RATE ROOK_PART_SEED LC_ALL=C

# "serial<TAB>result" per row with the given results, from sable results --csv. The only quoted
# field of these rows is the image checksums, which hold commas.
rows() {
  sable results --db "$1" --csv | tr -d '\r' | tail -n +2 | sed 's/"[^"]*"/Q/g' |
    awk -F, -v want="$2" '{ n = split($7, id, "serial="); if (index(want, "," $10 ",")) print id[n] "\t" $10 }' | sort
}
# What the simulator saw, in the store's words mapped to the rows' words.
simulator_saw() {
  cat devices/port_*/parts.txt 2>/dev/null | tr -d '\r' |
    sed -e 's/\tsucceeded$/\tpassed/' -e 's/\tstopped$/\tinterrupted/' | sort
}
count() { sable results --db "$1" --csv | tr -d '\r' | tail -n +2 | wc -l | tr -d ' '; }

check_random_run() {
  db=$1
  total=$(count "$db")
  [ "$total" = 200 ] || fail "$total rows for 200 parts"
  ids=$(sable results --db "$db" --csv | tr -d '\r' | tail -n +2 | cut -d, -f1 | sort -u | wc -l | tr -d ' ')
  [ "$ids" = 200 ] || fail "$ids distinct ids in 200 rows"
  rows "$db" ",passed,failed,interrupted,in progress," >rows.txt
  simulator_saw >saw.txt
  diff saw.txt rows.txt >rows.diff || { cat rows.diff >&2; fail "the rows differ from what the simulator recorded"; }
  failed=$(grep -c '	failed$' rows.txt || true)
  # 10% of 200 at a fixed seed; a band, since which parts count depends on timing.
  [ "$failed" -ge 5 ] && [ "$failed" -le 50 ] || fail "$failed failed parts of 200 at a 10% fault rate"
  unexplained=$(sable results --db "$db" --csv | grep ',failed,' | grep -vc 'fault injected: part' || true)
  [ "$unexplained" = 0 ] || fail "$unexplained failed rows without the injected fault as their reason"
  echo "ok: 200 rows, $failed failed, all as the simulator saw them ($db)"
}

case $mode in
  random)
    sable station --product SableDemo --ports 1-8 --count 200 --db sqlite:line.db $demo_inputs >station.out 2>&1 ||
      { cat station.out >&2; fail "the station failed"; }
    grep -q '^station station: 200 parts: ' station.out || fail "no summary line: $(tail -1 station.out)"
    check_random_run sqlite:line.db
    ;;
  kill)
    ROOK_LINK_SPEED=40M  # each part takes about 85 ms, so the kill finds parts in progress
    export ROOK_LINK_SPEED
    # The slots' parts run in step and may all be between parts at a given moment: port 1's part
    # hangs at its first byte, so that one part is surely in progress at each signal.
    hang_port_1="ROOK_HANG_PORT=1 ROOK_HANG_AT_FILE=0 ROOK_HANG_AT_BYTE=0"
    # Waits until the store holds at least $1 rows, one of them port 1's part in progress.
    wait_for_rows_and_hung_port_1() {
      waited=0
      while :; do
        sable results --db sqlite:line.db --csv 2>/dev/null | tr -d '\r' >now.csv || true
        [ $(($(wc -l <now.csv) - 1)) -ge "$1" ] && grep -q '^[0-9]*,station,slot-1,1,.*,in progress,' now.csv && return 0
        kill -0 $pid 2>/dev/null || fail "the station ended before $1 parts, one of them on hung port 1, began"
        sleep 0.1
        waited=$((waited + 1))
        [ $waited -lt 300 ] || { kill -9 $pid 2>/dev/null; fail "$1 parts, one of them on hung port 1, did not begin within 30 s"; }
      done
    }
    env $hang_port_1 "$sable_exe" station --product SableDemo --ports 1-8 --db sqlite:line.db $demo_inputs >first.out 2>&1 &
    pid=$!
    wait_for_rows_and_hung_port_1 40
    kill -9 $pid
    wait $pid 2>/dev/null || true
    sable results --db sqlite:line.db --csv | tr -d '\r' >before.csv
    open=$(grep -c ',in progress,' before.csv || true)
    [ "$open" -ge 1 ] || fail "no part was in progress at the kill"
    grep -v ',in progress,' before.csv | tail -n +2 >finished-before.csv
    grep ',in progress,' before.csv | cut -d, -f1 | sort >open-ids.txt
    before=$(($(wc -l <before.csv) - 1))

    sable station --product SableDemo --ports 1-8 --count 16 --db sqlite:line.db $demo_inputs >second.out 2>&1 ||
      { cat second.out >&2; fail "the restarted station failed"; }
    grep -q "left in progress by an earlier run: marked interrupted" second.out || fail "the restart did not report the parts left in progress"
    sable results --db sqlite:line.db --csv | tr -d '\r' >after.csv
    after=$(($(wc -l <after.csv) - 1))
    [ "$after" = $((before + 16)) ] || fail "$after rows after the restart; $before before and 16 new"
    [ "$(tail -n +2 after.csv | cut -d, -f1 | sort -u | wc -l | tr -d ' ')" = "$after" ] || fail "duplicated ids"
    grep -q ',in progress,' after.csv && fail "rows still in progress after the restart"
    # Every finished row is kept as it was.
    while IFS= read -r line; do
      grep -qxF "$line" after.csv || fail "a finished row changed: $line"
    done <finished-before.csv
    for id in $(cat open-ids.txt); do
      grep -q "^$id,.*,interrupted,programming,the station ended before the part did" after.csv ||
        fail "row $id, in progress at the kill, is not interrupted"
    done
    # Rows that passed or failed are exactly the simulator's; a part killed between its last
    # byte and its row is in the simulator's list and interrupted in the rows.
    rows sqlite:line.db ",passed,failed," >judged.txt
    simulator_saw | grep -v '	interrupted$' >saw.txt
    comm -23 judged.txt saw.txt >missing.txt
    [ ! -s missing.txt ] || fail "rows the simulator never finished: $(cat missing.txt)"
    rows sqlite:line.db ",interrupted," | cut -f1 >interrupted.txt
    comm -13 judged.txt saw.txt | cut -f1 | sort >extra.txt
    comm -23 extra.txt interrupted.txt >unexplained.txt
    [ ! -s unexplained.txt ] || fail "parts the simulator finished that have no row: $(cat unexplained.txt)"
    # SIGTERM ends the station cleanly: the parts in progress are stopped and recorded interrupted.
    env $hang_port_1 "$sable_exe" station --product SableDemo --ports 1-8 --db sqlite:line.db $demo_inputs >third.out 2>&1 &
    pid=$!
    wait_for_rows_and_hung_port_1 $((after + 10))
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    [ "$status" = 143 ] || fail "the station gave $status after SIGTERM, not 143"
    sable results --db sqlite:line.db --csv | tr -d '\r' >last.csv
    grep -q ',in progress,' last.csv && fail "rows left in progress after SIGTERM"
    grep -q '^[0-9]*,station,slot-1,1,.*,interrupted,writing FDL,the station was stopped (Ctrl-C or SIGTERM),' last.csv ||
      fail "port 1's part, in progress at SIGTERM, is not recorded interrupted by it"
    grep -q ' interrupted$' third.out || fail "no summary after SIGTERM: $(tail -1 third.out)"
    echo "ok: $before rows at the kill ($open in progress, now interrupted), $after after the restart, SIGTERM ends cleanly"
    ;;
  postgres)
    server=$WORK/pg
    url=$(sh "$here/postgres_server.sh" start "$server") || fail "the PostgreSQL server did not start"
    trap 'sh "$here/postgres_server.sh" stop "$server"' EXIT
    sable station --product SableDemo --ports 1-8 --count 200 --db "$url" $demo_inputs >station.out 2>&1 ||
      { cat station.out >&2; fail "the station on PostgreSQL failed"; }
    check_random_run "$url"
    # A fixed run: a part in each of four slots that stays, port 3's download failing; the
    # same rows in both databases, but for ids and times.
    unset ROOK_PART_ARRIVAL ROOK_PART_DWELL ROOK_PART_FAULT_RATE
    ROOK_FAIL_PORT=3
    ROOK_FAIL_AT_FILE=1
    ROOK_FAIL_AT_BYTE=1000
    export ROOK_FAIL_PORT ROOK_FAIL_AT_FILE ROOK_FAIL_AT_BYTE
    for port in 1 2 3 4; do mkdir -p devices/port_$port; echo "present SN-$port" >devices/port_$port/presence; done
    for db in "$url" sqlite:fixed.db; do
      sable station --product SableDemo --ports 1-4 --count 4 --station fixed --slot-names A,B,C,D --db "$db" \
        $demo_inputs >fixed.out 2>&1 || { cat fixed.out >&2; fail "the fixed run failed on $db"; }
      sable results --db "$db" --station fixed --csv | tr -d '\r' | tail -n +2 |
        awk -F, -v OFS=, '{ $1 = ""; $5 = ""; $6 = ""; print }' | sed 's/,[0-9.]*,\([0-9]*\)$/,<s>,\1/' | sort >>fixed.rows
      echo "--" >>fixed.rows
    done
    awk 'BEGIN { n = 0 } /^--$/ { n++; next } { print > ("fixed." n) }' fixed.rows
    [ "$(wc -l <fixed.0)" = 4 ] || fail "the fixed run gave $(wc -l <fixed.0) rows in PostgreSQL"
    diff fixed.0 fixed.1 || fail "PostgreSQL and SQLite hold different rows for the same run"
    grep -q '^,fixed,C,3,.*,failed,writing FDL2,' fixed.0 || fail "port 3's failure is not in its row: $(cat fixed.0)"
    echo "ok: PostgreSQL holds the same rows as SQLite"
    ;;
  *) fail "unknown mode $mode" ;;
esac
