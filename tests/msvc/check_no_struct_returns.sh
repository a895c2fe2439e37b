#!/bin/sh
# Fails when an interface operation of the public headers returns a struct, class or union by
# value: MSVC returns one from a member function through a hidden pointer after `this`, GCC in
# registers, so such a slot would mean different things to hosts of different compilers.
#   check_no_struct_returns.sh INCLUDE_DIR
set -eu
headers=$(find "$1/sableframe" -name '*.h' | sort)
# shellcheck disable=SC2086
awk '
FNR == 1 { files[++fileCount] = FILENAME }
# Pass 1: the record types the headers declare.
pass == 1 && match($0, /^[ \t]*(struct|class|union)[ \t]+[A-Za-z_][A-Za-z0-9_]*/) {
  declaration = substr($0, RSTART, RLENGTH)
  sub(/^[ \t]*(struct|class|union)[ \t]+/, "", declaration)
  records[declaration] = 1
}
# Pass 2: every virtual operation whose result is one of them, not behind a pointer.
pass == 2 && /^[ \t]*virtual[ \t]/ && !/~/ {
  ++checked
  line = $0
  sub(/^[ \t]*virtual[ \t]+/, "", line)
  sub(/\(.*$/, "", line)
  if (line ~ /[*&]/) next
  sub(/[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*$/, "", line)
  sub(/^const[ \t]+/, "", line)
  sub(/^(struct|class|union)[ \t]+/, "", line)
  if (line in records) {
    printf "%s:%d: returns %s by value\n", FILENAME, FNR, line
    ++failures
  }
}
END {
  if (failures > 0) exit 1
  printf "%d interface operations, none returns a record by value\n", checked
}
' pass=1 $headers pass=2 $headers
