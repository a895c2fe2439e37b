#!/usr/bin/env bash
# Installs what the builds need from Debian, only what is missing, so a rerun is quick.
#   scripts/setup.sh          Linux build, tests (a headless browser too), benchmarks and fuzzing
#   scripts/setup.sh --windows  also the mingw-w64 cross toolchain and Wine
set -euo pipefail

# The station's results store: SQLite, and PostgreSQL through libpq with a server for its tests;
# tcl makes SQLite's amalgamation for the Windows build.
packages=(cmake ninja-build g++ googletest libbenchmark-dev libpugixml-dev libcli11-dev nlohmann-json3-dev
          clang libclang-rt-14-dev pkgconf stm32flash libsqlite3-dev libpq-dev postgresql tcl
          libcpp-httplib-dev chromium tmux)
# The dashboard's browser test installs puppeteer-core with npm. A node that came with its own npm
# (not Debian's) is kept: Debian's npm package would conflict with it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
windows=0
[[ "${1:-}" == "--windows" ]] && windows=1
if (( windows )); then
  # clang, lld-link and llvm-dlltool build the MSVC-ABI test programs and the MSVC import library;
  # make builds SQLite's amalgamation; patch applies Debian's fixes to cpp-httplib's header.
  packages+=(g++-mingw-w64-i686-posix wine wine32:i386 lld llvm make patch)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# Debian ships SQLite and cpp-httplib's header-only form for Linux only: the Windows build takes
# them from Debian's source packages, once, and keeps them under build/.
windows_sqlite() {
  if (( windows )); then
    "$(dirname "$0")/sqlite-amalgamation.sh"
    "$(dirname "$0")/httplib-header.sh"
  fi
}
if (( ${#missing[@]} == 0 )); then
  windows_sqlite
  exit 0
fi

sudo=""
(( EUID == 0 )) || sudo="sudo"
if (( windows )) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
windows_sqlite
