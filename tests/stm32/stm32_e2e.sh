#!/bin/sh
# sable download to emulated STM32 parts on ptys, end to end: what each part's flash holds
# afterwards, and the result of each fault while the other ports finish.
#
#   stm32_e2e.sh SABLE EMULATOR WORK CASE     CASE: programs | faults
set -u
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
sable=$(absolute "$1")
emulator=$(absolute "$2")
work=$(absolute "$3")
case=$4
here=$(cd "$(dirname "$0")" && pwd)
pac=$here/../../examples/config/pac/Stm32Demo_PAC.xml
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

fail() {
  echo "FAIL: $*"
  exit 1
}

# Flash before the download: a pattern that no erase or write leaves behind.
pattern() { head -c "$1" /dev/zero | tr '\0' '\245'; }
erased() { head -c "$1" /dev/zero | tr '\0' '\377'; }
overlay() {  # overlay FILE OFFSET: standard input over FILE from OFFSET
  dd of="$1" bs=4096 seek="$2" oflag=seek_bytes conv=notrunc status=none
}

emulator_pid=
start_emulator() {
  "$emulator" --dir "$work" "$@" >emulator.out 2>&1 &
  emulator_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready$' emulator.out 2>/dev/null && return 0
    sleep 0.1
  done
  cat emulator.out
  fail "the emulator did not get ready"
}
stop_emulator() {
  [ -n "$emulator_pid" ] && kill -TERM "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  emulator_pid=
}
trap stop_emulator EXIT

head -c 11000 /dev/urandom >loader.bin
head -c 41500 /dev/urandom >app.bin

# What a part's flash must hold: the pattern, the pages of each file erased (Loader, Settings,
# Application), the images at their bases.
expect_flash() {  # expect_flash FILE FLASH_SIZE PAGE_SIZE
  pages() { echo $(( ($1 + $2 - 1) / $2 * $2 )); }
  pattern "$2" >"$1"
  erased "$(pages 11000 "$3")" | overlay "$1" 0
  erased "$(pages 2048 "$3")" | overlay "$1" 16384
  erased "$(pages 41500 "$3")" | overlay "$1" 32768
  overlay "$1" 0 <loader.bin
  overlay "$1" 32768 <app.bin
}

parts=16
export ROOK_DEVICE=stm32-uart ROOK_PARITY=none  # a pty carries no parity
unset ROOK_PART_WAIT ROOK_RETRIES ROOK_GO ROOK_ALLOW_UNPROTECT ROOK_BAUD
for k in $(seq $parts); do
  export "ROOK_PORT_$k=$work/tty$k"
  pattern 131072 >"flash$k.bin"
done

download() {
  "$sable" download --pac "$pac" --product PAC_Stm32Demo --ports 1-$parts "$@" loader.bin erase app.bin \
    >sable.out 2>sable.err
}
result_of() { awk -v port="$1" '$1 == port && NF >= 7 { print $2 }' sable.out; }
has_line() { grep -qF -- "$1" sable.out sable.err || fail "no line \"$1\" in: $(cat sable.out sable.err)"; }

case $case in
programs)
  # Parts 1-8 as an F10x with Erase and 1 KiB pages, 9-16 as a G07x with Extended Erase,
  # Get Checksum and 2 KiB pages.
  extended=
  for k in $(seq 9 16); do extended="$extended --part $k:id=0x460,erase=ext,checksum=1"; done
  # shellcheck disable=SC2086
  start_emulator --parts $parts $extended
  download
  status=$?
  [ "$status" = 0 ] || fail "sable download gave $status: $(cat sable.out sable.err)"
  has_line "16 of 16 ports succeeded"
  expect_flash expected_std.bin 131072 1024
  expect_flash expected_ext.bin 131072 2048
  for k in $(seq $parts); do
    [ "$(result_of "$k")" = succeeded ] || fail "port $k: $(result_of "$k")"
    if [ "$k" -le 8 ]; then expected=expected_std.bin; else expected=expected_ext.bin; fi
    cmp "flash$k.bin" "$expected" || fail "part $k's flash is not what the download should leave"
  done
  ;;
faults)
  # Paced, so that a part can fall silent in the middle of its writes.
  pattern 32768 >flash5.bin
  start_emulator --parts $parts --baud 230400 --part 1:absent=1 --part 2:nack=0x08000400*1 \
    --part 3:nack=0x08000400*0 --part 4:protect=1 --part 5:flash=32K
  pattern 32768 >flash5_before.bin
  # Part 6 falls silent once its first block is written: its writes time out, are tried again,
  # and fail naming the address. (Stop in the middle of a write is shown by
  # stm32_emulator_e2e_test, which stops one port's object itself.)
  (
    for _ in $(seq 1000); do
      if ! cmp -s -n 4 flash6.bin loader.bin; then sleep 0.01; continue; fi
      touch absent6
      # A second process that wants a line held by the first is refused.
      "$sable" download --pac "$pac" --product PAC_Stm32Demo --ports 7 loader.bin erase app.bin >second.out 2>&1
      exit 0
    done
  ) &
  watcher=$!
  download --timeout 5
  status=$?
  wait "$watcher"
  [ "$status" = 1 ] || fail "sable download gave $status, expected 1: $(cat sable.out sable.err)"
  has_line "port 1: the download failed: no part answers on $work/tty1"
  has_line "port 3: file 1/3 Loader failed: Write Memory at 0x08000400 failed after 4 tries: NACK after the data"
  has_line "port 4: the download failed: the part is read-protected"
  has_line "port 5: file 3/3 Application failed: Application: the image of 41500 bytes at 0x08008000 does not fit the part's flash [0x08000000, 0x08008000)"
  grep -qE "^port 6: file 1/3 Loader failed: Write Memory at 0x080[0-9A-F]{5} failed after 4 tries: no answer" sable.out ||
    fail "port 6 does not fail naming the write's address: $(cat sable.out)"
  grep -qF "port 7: the download failed: port 7 is in use" second.out || fail "a second process got: $(cat second.out)"
  for k in 1 3 4 5 6; do [ "$(result_of "$k")" = failed ] || fail "port $k: $(result_of "$k")"; done
  # Nothing is written to a part that is absent, protected or too small.
  pattern 131072 >untouched.bin
  for k in 1 4; do cmp "flash$k.bin" untouched.bin || fail "part $k's flash was touched"; done
  cmp flash5.bin flash5_before.bin || fail "part 5's flash was touched"
  # One NACK, then the retry: part 2 ends as every healthy part does.
  expect_flash expected.bin 131072 1024
  for k in 2 $(seq 7 16); do
    [ "$(result_of "$k")" = succeeded ] || fail "port $k: $(result_of "$k")"
    cmp "flash$k.bin" expected.bin || fail "part $k's flash is not what the download should leave"
  done
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "PASS: $case"
