#!/bin/sh
# The Windows build's COM path end to end: sable.exe under Wine downloads to emulated parts
# through \\.\COM21 to \\.\COM24, which Wine's dosdevices links lead to the emulator's ptys.
# Parity=none: under Wine even parity holds only on a fresh pty.
#
#   stm32_wine_com.sh SABLE_EXE WINE_EXEC EMULATOR WORK
set -u
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
sable=$(absolute "$1")
wine_exec=$(absolute "$2")
emulator=$(absolute "$3")
work=$(absolute "$4")
here=$(cd "$(dirname "$0")" && pwd)
prefix=${WINEPREFIX:-$HOME/.wine}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
fail() {
  echo "FAIL: $*"
  exit 1
}
[ -x "$emulator" ] || fail "no emulator at $emulator: build the linux preset first"
[ -d "$prefix/dosdevices" ] || fail "no Wine prefix at $prefix"

parts=4
first=21
"$emulator" --dir "$work" --parts $parts >emulator.out 2>&1 &
emulator_pid=$!
links=
cleanup() {
  kill -TERM "$emulator_pid" 2>/dev/null
  wait "$emulator_pid" 2>/dev/null
  for link in $links; do rm -f "$link"; done
}
trap cleanup EXIT
for _ in $(seq 100); do
  grep -q '^ready$' emulator.out 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready$' emulator.out || fail "the emulator did not get ready: $(cat emulator.out)"
for k in $(seq $parts); do
  link=$prefix/dosdevices/com$((first + k - 1))
  ln -sfn "$(readlink "$work/tty$k")" "$link"
  links="$links $link"
done

head -c 11000 /dev/urandom >loader.bin
head -c 41500 /dev/urandom >app.bin
cp "$here/../../examples/config/pac/Stm32Demo_PAC.xml" demo_pac.xml
export ROOK_DEVICE=stm32-uart ROOK_PARITY=none
export ROOK_PORT_21=COM21  # a mapped name without the device prefix; the other ports use their default
"$wine_exec" "$sable" download --pac demo_pac.xml --product PAC_Stm32Demo --ports $first-$((first + parts - 1)) \
  loader.bin erase app.bin >sable.out 2>&1
status=$?
[ "$status" = 0 ] || fail "sable.exe download gave $status: $(cat sable.out)"
grep -q "$parts of $parts ports succeeded" sable.out || fail "$(cat sable.out)"
for k in $(seq $parts); do
  cmp -n 11000 loader.bin "flash$k.bin" || fail "part $k: the loader is not at the flash's base"
  cmp -n 41500 app.bin "flash$k.bin" 0 32768 || fail "part $k: the application is not at 0x08008000"
done
echo "PASS: wine com"
