#!/usr/bin/env bash
# Builds SQLite's amalgamation (sqlite3.c, sqlite3.h) from Debian's source package, for the
# Windows build: Debian ships SQLite only for Linux. The result is cached in the given folder
# (default build/third_party/sqlite), which is never committed.
#   scripts/sqlite-amalgamation.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/third_party/sqlite}")
[[ -s "$out/sqlite3.c" && -s "$out/sqlite3.h" ]] && exit 0

sudo=""
(( EUID == 0 )) || sudo="sudo"
# apt-get source needs a deb-src entry for the mirror and suites that apt already uses.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  binary=$(grep -rls '^Types: *deb$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
  [[ -n "$binary" ]] || { echo "sqlite-amalgamation: no deb822 apt source to copy for deb-src" >&2; exit 1; }
  # The first stanza of that file names the mirror; the same with deb-src.
  awk 'BEGIN{RS=""; ORS="\n\n"} NR==1{sub(/Types: *deb/, "Types: deb-src"); print}' "$binary" |
    $sudo tee /etc/apt/sources.list.d/sable-deb-src.sources >/dev/null
  $sudo apt-get update -qq
fi
command -v tclsh >/dev/null || { echo "sqlite-amalgamation: tclsh is missing: run scripts/setup.sh --windows" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source --download-only sqlite3 >/dev/null 2>&1) || {
  $sudo apt-get update -qq
  (cd "$work" && apt-get source --download-only sqlite3 >/dev/null)
}
tarball=$(ls "$work"/sqlite3_*.orig.tar.* | head -1)
mkdir -p "$work/src"
tar -xf "$tarball" -C "$work/src" --strip-components=1
# The amalgamation is made by the source tree's own tool, on the build machine.
(cd "$work/src" && ./configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
mkdir -p "$out"
cp "$work/src/sqlite3.c" "$work/src/sqlite3.h" "$out/"
echo "sqlite-amalgamation: $out/sqlite3.c"
