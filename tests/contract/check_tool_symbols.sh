#!/usr/bin/env bash
# Checks that a shipped library holds none of the platform's tools: its symbol table names the
# given internal symbol (so the table is there and read) and none of the tool symbols.
# Usage: check_tool_symbols.sh NM LIBRARY PRESENT_SYMBOL TOOL_SYMBOL...
set -euo pipefail
nm=$1
library=$2
present=$3
shift 3
symbols=$("$nm" -C "$library")
if ! grep -qw -- "$present" <<<"$symbols"; then
  echo "$(basename "$library"): no $present in its symbol table, so the check would prove nothing"
  exit 1
fi
found=()
for symbol in "$@"; do
  if grep -qw -- "$symbol" <<<"$symbols"; then found+=("$symbol"); fi
done
if (( ${#found[@]} > 0 )); then
  echo "$(basename "$library") holds tool code: ${found[*]}"
  grep -w -E "$(IFS='|'; echo "${found[*]}")" <<<"$symbols" | head -20
  exit 1
fi
echo "$(basename "$library"): none of $*"
