#!/bin/sh
# Fetches pugixml's source from Debian's source package into build/third_party, for the Windows
# benchmark build (the windows-bench preset). Needs a deb-src entry for the mirror apt uses.
set -eu
cd "$(dirname "$0")/.."
dest=build/third_party
[ -f "$dest/pugixml-1.13/src/pugixml.cpp" ] && exit 0
mkdir -p "$dest"
cd "$dest"
ls pugixml_1.13.orig.tar.gz >/dev/null 2>&1 || apt-get source --download-only pugixml=1.13-0.2
tar xzf pugixml_1.13.orig.tar.gz
test -f pugixml-1.13/src/pugixml.cpp
