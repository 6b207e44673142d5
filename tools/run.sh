#!/usr/bin/env bash
# Installs what is missing, builds the two programs (korvane and
# korvane-desktop, not the tests) and starts korvane. Without a display it
# runs headless; without a camera it shows the built-in test pattern. Extra
# arguments go to korvane (try --help).
#
#   bash tools/run.sh --service [ARGS...]
# builds and starts the community's directory service, korvane-directory,
# instead (see service/README.md for its arguments).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${KORVANE_BUILD_DIR:-$top/build}"
if [ "${1:-}" = "--service" ]; then
  shift
  "$top/tools/install-deps.sh" run service
  "$top/tools/build.sh" korvane-directory
  exec "$bin/service/korvane-directory" "$@"
fi
"$top/tools/install-deps.sh" run
"$top/tools/build.sh" korvane korvane-desktop
args=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  args+=(--no-gui)
fi
exec "$bin/src/app/korvane" "${args[@]}" "$@"
