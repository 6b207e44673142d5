#!/usr/bin/env bash
# Installs what is missing (the test peers too), builds everything and runs
# the whole test suite.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh" run service test
"$top/tools/build.sh"
cd "${KORVANE_BUILD_DIR:-$top/build}"
# A test that fails is run once more before it counts as failed: a few
# end-to-end tests start X servers and programs on a shared 2-core machine,
# and one of them has failed now and then under load. Every failure is
# still printed with its output.
ctest --output-on-failure -j2 --timeout 300 --repeat until-pass:2
