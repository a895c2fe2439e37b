#!/usr/bin/env bash
# Sets up, builds both platforms and runs every test: Linux, Linux under ASan+UBSan and TSan,
# Windows under Wine, and the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
scripts/check_layering.sh

jobs=$(nproc)
strict=(-DSABLE_WARNINGS_AS_ERRORS=ON)
run_preset() {
  local preset=$1
  echo "=== $preset"
  cmake --preset "$preset" "${strict[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_preset linux
# The benchmarks are built, not run: their figures need a quiet machine and are read side by side.
echo "=== bench (build only)"
cmake --preset bench "${strict[@]}" >/dev/null
cmake --build --preset bench -j "$jobs"
run_preset linux-asan
run_preset linux-tsan

# Wine: a fresh prefix is made once, and a persistent server keeps later processes quick.
export WINEDEBUG=-all
unset DISPLAY
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true  # gives 2 when a server already runs; never holds our pipes
wineboot -i >/dev/null 2>&1 || true
run_preset windows

if [[ -x fuzz/run_fuzzers.sh ]]; then
  echo "=== fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  fuzz/run_fuzzers.sh build/fuzz "${SABLE_FUZZ_SECONDS:-60}"
fi
wineserver -k || true
echo "All builds and tests passed."
