#!/usr/bin/env bash
# Builds SQLite's amalgamation (sqlite3.c, sqlite3.h) from Debian's source package, for the
# Windows build: Debian ships SQLite only for Linux. The result is cached in the given folder
# (default build/third_party/sqlite), which is never committed.
#   scripts/sqlite-amalgamation.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/third_party/sqlite}")
[[ -s "$out/sqlite3.c" && -s "$out/sqlite3.h" ]] && exit 0

. scripts/debian-source.sh
command -v tclsh >/dev/null || { echo "sqlite-amalgamation: tclsh is missing: run scripts/setup.sh --windows" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
debian_source sqlite3 "$work"
tarball=$(ls "$work"/sqlite3_*.orig.tar.* | head -1)
mkdir -p "$work/src"
tar -xf "$tarball" -C "$work/src" --strip-components=1
# The amalgamation is made by the source tree's own tool, on the build machine: the cross
# compiler that a Windows configure exports as CC is not the one to build that tool.
(cd "$work/src" && env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS ./configure --disable-tcl >/dev/null &&
  env -u CC -u CXX make sqlite3.c >/dev/null)
mkdir -p "$out"
cp "$work/src/sqlite3.c" "$work/src/sqlite3.h" "$out/"
echo "sqlite-amalgamation: $out/sqlite3.c"
