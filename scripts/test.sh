#!/usr/bin/env bash
# Builds everything and runs every test: the host's CTest suites (including the
# end-to-end runs of the real program under Xvfb) and the front-end's Vitest
# suites (unit tests in jsdom, browser tests in Debian's chromium).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"

status=0
(cd "$here/build" && ctest --output-on-failure -j "${VREL_JOBS:-4}") || status=1
(cd "$here/apps/desktop/web" && npx vitest run) || status=1
(cd "$here/apps/desktop/web" && npx vitest run -c vitest.browser.config.ts) || status=1
exit $status
