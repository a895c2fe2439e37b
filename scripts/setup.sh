#!/usr/bin/env bash
# Installs what the builds need from Debian, only what is missing, so a rerun is quick.
#   scripts/setup.sh          Linux build, tests, benchmarks and fuzzing
#   scripts/setup.sh --windows  also the mingw-w64 cross toolchain and Wine
set -euo pipefail

packages=(cmake ninja-build g++ googletest libbenchmark-dev libpugixml-dev libcli11-dev nlohmann-json3-dev
          clang libclang-rt-14-dev pkgconf stm32flash tmux)
windows=0
[[ "${1:-}" == "--windows" ]] && windows=1
if (( windows )); then
  # clang, lld-link and llvm-dlltool build the MSVC-ABI test programs and the MSVC import library.
  packages+=(g++-mingw-w64-i686-posix wine wine32:i386 lld llvm)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
(( ${#missing[@]} == 0 )) && exit 0

sudo=""
(( EUID == 0 )) || sudo="sudo"
if (( windows )) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
