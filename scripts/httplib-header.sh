#!/usr/bin/env bash
# Takes cpp-httplib's header-only httplib.h from Debian's source package, with Debian's patches,
# for the Windows build's dashboard: Debian's binary package holds a Linux shared library whose
# header has only the declarations. The result is cached in the given folder (default
# build/third_party/httplib), which is never committed.
#   scripts/httplib-header.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/third_party/httplib}")
[[ -s "$out/httplib.h" ]] && exit 0
command -v patch >/dev/null || { echo "httplib-header: patch is missing: run scripts/setup.sh --windows" >&2; exit 1; }
. scripts/debian-source.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
debian_source cpp-httplib "$work"
mkdir -p "$work/src"
tar -xf "$(ls "$work"/cpp-httplib_*.orig.tar.* | head -1)" -C "$work/src" --strip-components=1
tar -xf "$(ls "$work"/cpp-httplib_*.debian.tar.* | head -1)" -C "$work/src"
# Debian's fixes (security ones among them) apply to the header as to the library it builds.
if [[ -f "$work/src/debian/patches/series" ]]; then
  while read -r patch _; do
    [[ -z "$patch" || "$patch" == \#* ]] && continue
    patch -d "$work/src" -p1 -s <"$work/src/debian/patches/$patch"
  done <"$work/src/debian/patches/series"
fi
mkdir -p "$out"
cp "$work/src/httplib.h" "$out/httplib.h"
echo "httplib-header: $out/httplib.h"
