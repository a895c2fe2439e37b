#!/usr/bin/env bash
# Runs every fuzz target of a fuzz-preset build for a bounded time, starting from the seed corpus
# (copied, so the source tree is not changed) with the dialect's dictionary.
#   fuzz/run_fuzzers.sh <build-dir> <seconds-per-target>
# Exits non-zero when a target finds a crash, a leak, a read past the end or an input slower
# than 10 seconds.
set -euo pipefail
build=${1:?usage: run_fuzzers.sh <build-dir> <seconds>}
seconds=${2:?usage: run_fuzzers.sh <build-dir> <seconds>}
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-work"
for target in xml_parse_element_fuzzer parse_config_bytes_fuzzer; do
  binary="$build/bin/$target"
  [[ -x "$binary" ]] || { echo "missing $binary (build the fuzz preset first)" >&2; exit 1; }
  corpus_name=${target%_fuzzer}
  mkdir -p "$work/$corpus_name" "$work/artifacts"
  cp -n "$here/corpus/$corpus_name/"* "$work/$corpus_name/" 2>/dev/null || true
  echo "=== $target for ${seconds}s"
  "$binary" "$work/$corpus_name" -dict="$here/xml.dict" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
    2>&1 | tail -n 12
done
