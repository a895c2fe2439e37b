#!/bin/sh
# A copy of the build's bin/ runs on its own: with the build tree's library and configuration
# moved away, `sable demo` from the copy, started in another folder, succeeds and leaves its
# images and device store in the copy. Runs alone (RUN_SERIAL): while it runs, bin/ has no library.
#
#   copied_bin_test.sh SOURCE BIN WORK linux|windows
set -eu
source_dir=$1
bin=$2
work=$3
platform=$4

fail() {
  echo "FAILED: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work/aside" "$work/elsewhere"
cp -R "$bin" "$work/copy"
rm -rf "$work/copy/RookDevices" "$work/copy/demo-images"

if [ "$platform" = windows ]; then
  libraries="SableFrame.dll"
  run() { "$source_dir/cmake/wine-exec.sh" "$@"; }
  sable=$work/copy/sable.exe
else
  libraries=$(cd "$bin" && ls libSableFrame.so*)
  run() { "$@"; }
  sable=$work/copy/sable
fi

# Whatever happens, the build tree gets its files back.
restore() {
  for name in $libraries config; do
    if [ -e "$work/aside/$name" ] || [ -L "$work/aside/$name" ]; then mv "$work/aside/$name" "$bin/"; fi
  done
}
trap restore EXIT
for name in $libraries config; do mv "$bin/$name" "$work/aside/"; done
touch "$work/marker"

(cd "$work/elsewhere" && unset ROOK_DEVICE_ROOT && run "$sable" demo --ports 1-3 >"$work/demo.out" 2>&1) ||
  { cat "$work/demo.out"; fail "sable demo from the copy"; }
cat "$work/demo.out"
for port in 1 2 3; do
  grep -q "result.succeeded" "$work/copy/RookDevices/port_$port/manifest.txt" ||
    fail "port $port's store is not in the copy"
done
[ -d "$work/copy/demo-images" ] || fail "the demo images are not beside the copied library"
if [ -d "$bin/RookDevices" ] && [ -n "$(find "$bin/RookDevices" -newer "$work/marker" -print | head -n 1)" ]; then
  fail "the run wrote into the build tree's device store"
fi
echo "COPIED BIN TEST PASSED"
