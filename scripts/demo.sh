#!/usr/bin/env bash
# The main job: set up, build for Linux, and download sample images to 8 simulated ports.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
if [[ -x build/linux/bin/sable ]]; then
  exec build/linux/bin/sable demo
fi
exec build/linux/bin/minimal_host
