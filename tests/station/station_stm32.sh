#!/bin/sh
# A station of four emulated STM32 parts on ptys (Linux): each part arrives (its emulator starts
# answering), is programmed and recorded, and leaves (falls silent) before the next arrives.
#
#   station_stm32.sh SABLE EMULATOR WORK PAC
set -u
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
sable=$(absolute "$1")
emulator=$(absolute "$2")
work=$(absolute "$3")
pac=$(absolute "$4")
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

head -c 11000 /dev/urandom >loader.bin
head -c 41500 /dev/urandom >app.bin
parts=4
export ROOK_DEVICE=stm32-uart ROOK_PARITY=none  # a pty carries no parity
unset ROOK_PART_WAIT ROOK_RETRIES ROOK_GO ROOK_ALLOW_UNPROTECT ROOK_BAUD
for k in $(seq $parts); do
  export "ROOK_PORT_$k=$work/tty$k"
  touch "absent$k"  # no part in any socket yet
done

"$emulator" --dir "$work" --parts $parts >emulator.out 2>&1 &
emulator_pid=$!
station_pid=
cleanup() {
  [ -n "$station_pid" ] && kill -TERM "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
  kill -TERM "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do
  grep -q '^ready$' emulator.out 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready$' emulator.out || fail "the emulator did not get ready: $(cat emulator.out)"

"$sable" station --pac "$pac" --product PAC_Stm32Demo --ports 1-$parts --count $parts --db sqlite:line.db \
  --slot-names S1,S2,S3,S4 loader.bin erase app.bin >station.out 2>&1 &
station_pid=$!
rows() { "$sable" results --db sqlite:line.db --csv 2>/dev/null | tr -d '\r' | tail -n +2 | sed 's/"[^"]*"/Q/g'; }

for k in $(seq $parts); do
  rm "absent$k"  # the part arrives
  waited=0
  until rows | grep -q "^[0-9]*,station,S$k,$k,.*,passed,"; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 300 ] || fail "part $k was not programmed within 30 s: $(cat station.out)"
  done
  # Only the part in its socket was programmed, one at a time.
  [ "$(rows | wc -l | tr -d ' ')" = "$k" ] || fail "$(rows | wc -l) rows after part $k: $(rows)"
  touch "absent$k"  # and leaves
done
status=0
wait "$station_pid" || status=$?
station_pid=
[ "$status" = 0 ] || fail "the station gave $status: $(cat station.out)"
rows | awk -F, '{ print $3, $10 }' >order.txt
printf 'S1 passed\nS2 passed\nS3 passed\nS4 passed\n' | diff - order.txt || fail "the parts were not programmed in turn"
rows | cut -d, -f7 | grep -c '^stm32 id=0x' | grep -qx "$parts" || fail "rows without the part's identity: $(rows)"
for k in $(seq $parts); do
  cmp -s -n 11000 loader.bin "flash$k.bin" || fail "part $k does not hold the loader"
  dd if="flash$k.bin" bs=1 skip=32768 count=41500 status=none | cmp -s - app.bin || fail "part $k does not hold the application"
done
echo "PASS: four emulated parts programmed in turn as they arrived and left"
