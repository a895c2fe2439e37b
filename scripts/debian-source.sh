#!/usr/bin/env bash
# Sourced by the scripts that build a library from Debian's source package for the Windows build.
#   debian_source NAME FOLDER   downloads the source package NAME into FOLDER (no build)
# apt-get source needs a deb-src entry for the mirror and suites that apt already uses; one is
# added beside the binary entry when there is none.

debian_source() {
  local name=$1 folder=$2 sudo=""
  (( EUID == 0 )) || sudo="sudo"
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local binary
    binary=$(grep -rls '^Types: *deb$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
    [[ -n "$binary" ]] || { echo "debian-source: no deb822 apt source to copy for deb-src" >&2; return 1; }
    # The first stanza of that file names the mirror; the same with deb-src.
    awk 'BEGIN{RS=""; ORS="\n\n"} NR==1{sub(/Types: *deb/, "Types: deb-src"); print}' "$binary" |
      $sudo tee /etc/apt/sources.list.d/sable-deb-src.sources >/dev/null
    $sudo apt-get update -qq
  fi
  (cd "$folder" && apt-get source --download-only "$name" >/dev/null 2>&1) || {
    $sudo apt-get update -qq
    (cd "$folder" && apt-get source --download-only "$name" >/dev/null)
  }
}
