#!/bin/sh
# Runs one golden-output case of the sable host and compares its standard output, standard
# error and exit status with the files beside the case. The same cases run the Windows build
# through an exec prefix (cmake/wine-exec.sh), so everything that differs between runs or
# platforms is normalised here: line ends, path separators, the folders of the run, times and
# rates (the summary prints them in columns of fixed width, so the placeholders keep the table's
# alignment), and the order in which ports report (lines keep their order within a port).
#
#   run_case.sh CASE.sh SABLE PROBE WORK [EXEC_PREFIX]
#
# A case script runs with these at hand:
#   sable ARGS...   the built host, through the exec prefix
#   probe ARGS...   tests/cli/json_probe: reads JSON on standard input, prints it normalised
#   example ARGS... examples/minimal_host, beside the host
#   native PATH     PATH as the built host sees it (a Windows path under Wine)
#   $DATA $WORK $BIN  the case data, an empty folder of its own, the host's folder
#   $SABLE_EXE      the host's executable itself (Linux cases that signal it)
# SABLE_UPDATE_GOLDEN=1 writes the outputs as the new expected files instead of comparing.
set -u
case_file=$1
sable_exe=$2
probe_exe=$3
WORK=$4
exec_prefix=${5:-}

case_dir=$(cd "$(dirname "$case_file")" && pwd)
name=$(basename "$case_file" .sh)
DATA=$(cd "$case_dir/../data" && pwd)
BIN=$(cd "$(dirname "$sable_exe")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
out=$WORK/.out
mkdir -p "$out"

windows=0
case "$sable_exe" in *.exe) windows=1 ;; esac

native() {
  if [ "$windows" = 1 ]; then
    printf 'Z:%s' "$1" | tr '/' '\\'
  else
    printf '%s' "$1"
  fi
}
SABLE_EXE=$sable_exe
sable() { $exec_prefix "$sable_exe" "$@"; }
probe() { $exec_prefix "$probe_exe" "$@"; }
example() {
  if [ "$windows" = 1 ]; then $exec_prefix "$BIN/minimal_host.exe" "$@"; else "$BIN/minimal_host" "$@"; fi
}

# The simulator reads these; a case sets what it needs.
unset ROOK_LINK_SPEED ROOK_FAIL_PORT ROOK_FAIL_AT_FILE ROOK_FAIL_AT_BYTE ROOK_HANG_PORT \
      ROOK_HANG_AT_FILE ROOK_HANG_AT_BYTE ROOK_REFUSE_SUBSCRIBE_PORT ROOK_FAIL_COUNT ROOK_PART_WAIT \
      ROOK_PART_ARRIVAL ROOK_PART_DWELL ROOK_PART_FAULT_RATE ROOK_PART_SEED
ROOK_DEVICE_ROOT=$(native "$WORK/devices")
export ROOK_DEVICE_ROOT LC_ALL=C

(cd "$WORK" && . "$case_file") >"$out/stdout.raw" 2>"$out/stderr.raw"
echo $? >"$out/status"

escape() { printf '%s' "$1" | sed 's/[][\.*^$#]/\\&/g'; }
normalise() {
  tr -d '\r' | tr '\\' '/' |
    sed -e "s#$(escape "$WORK")#<work>#g" -e "s#$(escape "$BIN")#<bin>#g" -e "s#$(escape "$DATA")#<data>#g" \
        -e 's#[A-Za-z]:<#<#g' \
        -e '/^port [0-9]*: [0-9]*%, /d' \
        -e 's/  *[0-9][0-9]*\.[0-9][0-9] s\b/    <time>/g' \
        -e 's/  *[0-9][0-9]*\.[0-9] \(B\|KiB\|MiB\|GiB\)\/s/        <rate>/g'
}
normalise <"$out/stdout.raw" >"$out/stdout"
normalise <"$out/stderr.raw" | sort -s -t: -k1,1 >"$out/stderr"

if [ "${SABLE_UPDATE_GOLDEN:-0}" = 1 ]; then
  cp "$out/stdout" "$case_dir/$name.stdout"
  cp "$out/stderr" "$case_dir/$name.stderr"
  cp "$out/status" "$case_dir/$name.status"
  echo "updated $name"
  exit 0
fi

failed=0
for stream in stdout stderr status; do
  if ! diff -u "$case_dir/$name.$stream" "$out/$stream" >"$out/$stream.diff"; then
    echo "=== $name: $stream differs from $name.$stream (expected -, got +)"
    cat "$out/$stream.diff"
    failed=1
  fi
done
if [ "$failed" = 0 ]; then
  echo "$name: passed"
  rm -rf "$WORK"
fi
exit $failed
