#!/bin/sh
# Installs the browser test's pinned npm packages into a work folder of the build (once per lock
# file), then runs the test there under node --test.
#   run_browser_test.sh SOURCE_DIR WORK_DIR
# The station to drive comes from the environment (see dashboard.test.js).
set -eu
source_dir=$1
work_dir=$2
mkdir -p "$work_dir"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir/dashboard.test.js" "$work_dir/"
if ! cmp -s "$source_dir/package-lock.json" "$work_dir/node_modules/.installed-lock" 2>/dev/null; then
  (cd "$work_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$source_dir/package-lock.json" "$work_dir/node_modules/.installed-lock"
fi
cd "$work_dir"
exec node --test dashboard.test.js
