#!/usr/bin/env bash
# sable downloads to 16 emulated STM32 parts on the serial bootloader backend: parts 1-8 as an
# F10x (Erase, 1 KiB pages), 9-16 as a G07x (Extended Erase, Get Checksum). The emulator paces
# bytes to 115200 baud, so the figures look like real lines. Linux; builds the linux preset first.
#   scripts/stm32-demo.sh [--baud B] [--keep DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
baud=115200
keep=
while (( $# )); do
  case $1 in
    --baud) baud=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: $0 [--baud B] [--keep DIR]" >&2; exit 2 ;;
  esac
done
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target sable RookPlatform stm32_emulator sample_config >/dev/null
bin=$PWD/build/linux/bin
emulator=$PWD/build/linux/tools/stm32_emulator

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
parts=16
extended=()
for k in $(seq 9 $parts); do extended+=(--part "$k:id=0x460,erase=ext,checksum=1"); done
"$emulator" --dir "$work" --parts $parts --baud "$baud" "${extended[@]}" >emulator.out 2>&1 &
emulator_pid=$!
trap 'kill -TERM $emulator_pid 2>/dev/null; wait $emulator_pid 2>/dev/null; [[ -n "$keep" ]] || rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q '^ready$' emulator.out && break; sleep 0.1; done

head -c 11000 /dev/urandom >loader.bin
head -c 41500 /dev/urandom >app.bin
export ROOK_DEVICE=stm32-uart ROOK_PARITY=none  # a pty carries no parity; real parts want even
for k in $(seq $parts); do export "ROOK_PORT_$k=$work/tty$k"; done
"$bin/sable" download --pac "$bin/pac/Stm32Demo_PAC.xml" --product PAC_Stm32Demo --ports 1-$parts \
  loader.bin erase app.bin
[[ -z "$keep" ]] || echo "Each part's flash is in $work/flashK.bin"
