#!/usr/bin/env bash
# Checks the include lines of the tree against its layering, and prints each line that breaks it
# as file:line: reason. Gives 0 when none does.
#   - A library folder includes only folders at its level or below:
#     platform, log <- xml <- config <- fileprep <- framework <- entry.
#   - The host uses the public headers, the platform layer and "config/config_reading.h" only;
#     the simulator the public headers and the platform layer; the examples the public headers.
#   - No system header and no _WIN32 outside src/platform/ and the public headers (tools/ and
#     tests/emulator/, Linux-only test programs, may use POSIX).
#   - The library never includes the platform's tools (console, environment, run-time loading,
#     resource probe): only their backends do.
#   - No include climbs out of its folder ("../"): each target names its include root.
# Usage: check_layering.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

mapfile -t files < <(find src host rook tests bench fuzz examples -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

awk '
BEGIN {
  # log shares the bottom with platform and may use it, never the other way round
  rank["platform"] = 0; rank["log"] = 1; rank["xml"] = 2; rank["config"] = 3
  rank["fileprep"] = 4; rank["framework"] = 5; rank["entry"] = 6
  systemHeader = "^(windows\\.h|winbase\\.h|unistd\\.h|dlfcn\\.h|fcntl\\.h|pthread\\.h|dirent\\.h|sys/.*|linux/.*)$"
  split("console environment loaded_library resource_probe serial_line file_hold process_limits listener_socket", toolNames, " ")
  for (i in toolNames) tool["platform/" toolNames[i] ".h"] = toolNames[i]
  failures = 0
}
function fail(reason) {
  printf "%s:%d: %s\n", FILENAME, FNR, reason
  ++failures
}
FNR == 1 {
  split(FILENAME, part, "/")
  area = part[1]
  folder = area == "src" ? part[2] : ""
  inPlatform = folder == "platform"
  # The emulator is a Linux-only tool that may use POSIX directly, and so may its tests.
  posixTool = FILENAME ~ /^tests\/emulator\//
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  included = $0
  sub(/^[^"]*"/, "", included)
  sub(/".*$/, "", included)
  top = included
  sub(/\/.*$/, "", top)
  if (included ~ /^\.\.\//) fail("\"" included "\" climbs out of its folder: name it from the include root of its target")
  if (area == "src" && (top in rank) && rank[top] > rank[folder]) {
    fail("\"" included "\" points up the layering: " folder " may not use " top)
  }
  if (area == "src" && (included in tool) && FILENAME !~ ("^src/platform/(posix|win32)/" tool[included] "\\.cpp$")) {
    fail("\"" included "\" is a platform tool, which the library never uses: host, simulator and tests link sable_platform_tools")
  }
  if (area == "host" && (top in rank) && top != "platform" && included != "config/config_reading.h") {
    fail("\"" included "\" is a library internal: the host uses config/config_reading.h, the platform layer and the public headers")
  }
  if (area == "rook" && (top in rank) && top != "platform") {
    fail("\"" included "\" is a library internal: the simulator uses the platform layer and the public headers")
  }
  if (area == "examples" && top != "sableframe") {
    fail("\"" included "\": the examples use the public headers only")
  }
  if ((area == "src" || area == "host" || area == "rook" || area == "examples") && (top == "tests" || top == "support")) {
    fail("\"" included "\": shipped code never includes test code")
  }
}
/^[ \t]*#[ \t]*include[ \t]*</ && !inPlatform && !posixTool {
  included = $0
  sub(/^[^<]*</, "", included)
  sub(/>.*$/, "", included)
  if (included ~ systemHeader) fail("<" included "> is a system header: only src/platform/ includes those")
}
/_WIN32/ && !inPlatform {
  fail("_WIN32 outside src/platform/: the platform layer decides")
}
END {
  if (failures > 0) {
    printf "%d include line(s) break the layering\n", failures
    exit 1
  }
}
' "${files[@]}"
echo "layering holds: ${#files[@]} files checked"
