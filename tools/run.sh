#!/usr/bin/env bash
# Installs what is missing, builds, and starts korvane. Without a display it
# runs headless; without a camera it shows the built-in test pattern. Extra
# arguments go to korvane (try --help).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh"
"$top/tools/build.sh"
args=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  args+=(--no-gui)
fi
exec "${KORVANE_BUILD_DIR:-$top/build}/src/app/korvane" "${args[@]}" "$@"
