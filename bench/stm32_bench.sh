#!/usr/bin/env bash
# Writing and verifying a 256 KiB image through the device emulator, paced to a baud rate, side by
# side in one run: stm32flash on one port, `sable download` on one port, and `sable download` on
# 16 ports at once. Prints the times and the two ratios (targets: sable/stm32flash <= 1.0 per port,
# 16 ports <= 1.3 x one port). Run by hand on a quiet machine, after building the linux preset:
#   bench/stm32_bench.sh [BUILD_DIR]        (default build/linux)
# Settings: STM32_BENCH_BAUD (115200), STM32_BENCH_RUNS (1; runs alternate between the commands),
# STM32_BENCH_PART (the emulated part; default id=0x414: 512 KiB, 2 KiB pages, Erase, and no Get
# Checksum, so both clients verify by reading back).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
baud=${STM32_BENCH_BAUD:-115200}
runs=${STM32_BENCH_RUNS:-1}
part=${STM32_BENCH_PART:-id=0x414}
emulator=$build/tools/stm32_emulator
sable=$build/bin/sable
pac=$PWD/bench/stm32_bench_pac.xml
for tool in "$emulator" "$sable" /usr/bin/stm32flash; do
  [[ -x $tool ]] || { echo "stm32_bench: $tool is missing (build the linux preset; scripts/setup.sh installs stm32flash)" >&2; exit 2; }
done

work=$(mktemp -d)
emulator_pid=""
cleanup() {
  [[ -n $emulator_pid ]] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Part 1 serves stm32flash, part 2 sable on one port, parts 3 to 18 the runs on 16 ports.
parts=18
mkdir "$work/parts"
head -c 262144 /dev/urandom >"$work/image.bin"
"$emulator" --dir "$work/parts" --parts "$parts" --baud "$baud" --all "$part" >"$work/emulator.out" 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/emulator.out" 2>/dev/null && break
  sleep 0.1
done
grep -qx ready "$work/emulator.out" || { echo "stm32_bench: the emulator did not start:" >&2; cat "$work/emulator.out" >&2; exit 1; }

# Every timed command gets fresh parts: each socket's part is taken out and a new one put in, so
# no client inherits a part that an earlier one left synced.
fresh_parts() {
  for k in "$@"; do touch "$work/parts/absent$k"; done
  sleep 0.1
  for k in "$@"; do rm -f "$work/parts/absent$k"; done
  sleep 0.1
}

# Checks that part K's flash holds the image at its base, so a failed run is never timed as a fast one.
check_flash() {
  cmp -s -n 262144 "$work/image.bin" "$work/parts/flash$1.bin" || { echo "stm32_bench: part $1 does not hold the image" >&2; exit 1; }
}

elapsed() {  # runs a command, prints its wall seconds; fails the bench when the command fails
  local start=$EPOCHREALTIME
  "$@" >>"$work/commands.log" 2>&1 || { echo "stm32_bench: failed: $*" >&2; tail -20 "$work/commands.log" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}

stm32flash_one() {
  fresh_parts 1
  elapsed stm32flash -m 8n1 -b "$baud" -w "$work/image.bin" -v -S 0x08000000 "$work/parts/tty1"
  check_flash 1
}

stm32flash_many() {  # stm32flash on parts 3 to 18 at once, one process a port
  fresh_parts $(seq 3 18)
  elapsed bash -c 'status=0 pids=()
    for k in $(seq 3 18); do stm32flash -m 8n1 -b "$1" -w "$2/image.bin" -v -S 0x08000000 "$2/parts/tty$k" & pids+=($!); done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    exit $status' bash "$baud" "$work"
  for ((k = 3; k <= 18; k++)); do check_flash "$k"; done
}

sable_ports() {  # FIRST COUNT: sable download to COUNT ports served by parts FIRST...
  local first=$1 count=$2 env=(ROOK_DEVICE=stm32-uart ROOK_PARITY=none ROOK_BAUD="$baud")
  for ((n = 1; n <= count; n++)); do env+=("ROOK_PORT_$n=$work/parts/tty$((first + n - 1))"); done
  fresh_parts $(seq "$first" $((first + count - 1)))
  elapsed env "${env[@]}" "$sable" download --pac "$pac" --product PAC_Stm32Bench --ports "1-$count" "$work/image.bin"
  for ((k = first; k < first + count; k++)); do check_flash "$k"; done
}

printf '256 KiB image, write and verify, %s baud, part %s\n' "$baud" "$part"
printf '%-5s %14s %14s %14s %14s\n' run stm32flash:1 stm32flash:16 sable:1 sable:16
declare -a peer peers one many
for ((run = 1; run <= runs; run++)); do
  peer[run]=$(stm32flash_one)
  peers[run]=$(stm32flash_many)
  one[run]=$(sable_ports 2 1)
  many[run]=$(sable_ports 3 16)
  printf '%-5s %13ss %13ss %13ss %13ss\n' "$run" "${peer[run]}" "${peers[run]}" "${one[run]}" "${many[run]}"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p=$(median "${peer[@]}")
o=$(median "${one[@]}")
m=$(median "${many[@]}")
c=$(median "${peers[@]}")
awk -v p="$p" -v c="$c" -v o="$o" -v m="$m" 'BEGIN {
  printf "median: stm32flash %.2fs, 16 stm32flash at once %.2fs, sable one port %.2fs, sable 16 ports %.2fs\n", p, c, o, m
  printf "control, 16 stm32flash at once / one: %.3f\n", c / p
  printf "sable / stm32flash, one port: %.3f (target <= 1.0)\n", o / p
  printf "16 ports / one port: %.3f (target <= 1.3)\n", m / o
}'
