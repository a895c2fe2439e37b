#!/usr/bin/env bash
# Checks that a built shared library exports exactly the names of its .def file, undecorated.
# Usage: check_exports.sh LIBRARY DEF_FILE
set -euo pipefail
library=$1
def_file=$2
expected=$(awk '/^EXPORTS/{on=1; next} on && NF {print $1}' "$def_file" | sort)
case "$library" in
  *.dll) actual=$(i686-w64-mingw32-objdump -p "$library" |
                  awk '/Ordinal\/Name Pointer/{on=1; next} on && /^[ \t]*\[/{print $NF; next} {on=0}' | sort) ;;
  *)     actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort) ;;
esac
if [[ "$actual" != "$expected" ]]; then
  echo "exports of $library differ from $def_file"
  echo "expected:"; echo "$expected"
  echo "actual:"; echo "$actual"
  exit 1
fi
echo "exports of $(basename "$library"): $(echo $actual)"
