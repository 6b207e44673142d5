#!/usr/bin/env bash
# Installs what is missing (the test peers too), builds everything and runs
# the whole test suite.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh" run service test
"$top/tools/build.sh"
cd "${KORVANE_BUILD_DIR:-$top/build}"
ctest --output-on-failure -j2 --timeout 300
