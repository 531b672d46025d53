#!/usr/bin/env bash
# Builds everything and runs every test: the host's CTest suites (including the
# end-to-end runs of the real program under Xvfb) and the front-end's Vitest
# suites (unit tests in jsdom, browser tests in Debian's chromium).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# As many tests at once as the machine has cores (or VREL_JOBS says), but
# at most four end-to-end runs among them (or VREL_E2E_JOBS): each starts the
# program with its web processes, a display and a driver, and fifteen at once
# made the pointer and dialog tests miss their time-outs on a 15-core machine.
jobs="${VREL_JOBS:-$(nproc)}"
e2e_jobs="${VREL_E2E_JOBS:-4}"
for setting in "VREL_JOBS=$jobs" "VREL_E2E_JOBS=$e2e_jobs"; do
  if [[ ! ${setting#*=} =~ ^[1-9][0-9]*$ ]]; then
    echo "scripts/test.sh: ${setting%%=*} must be a number of jobs (1 or more), not '${setting#*=}'" >&2
    exit 1
  fi
done
VREL_JOBS="$jobs" "$here/scripts/build.sh"

# The end-to-end tests each take one slot of the resource "e2e"
# (tests/e2e/CMakeLists.txt); ctest hands out only as many as this file says.
resources="$here/build/e2e-resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"e2e":[{"id":"runs","slots":%d}]}]}\n' "$e2e_jobs" >"$resources"

status=0
(cd "$here/build" && ctest --output-on-failure -j "$jobs" --resource-spec-file "$resources") || status=1
(cd "$here/apps/desktop/web" && npx vitest run) || status=1
(cd "$here/apps/desktop/web" && npx vitest run -c vitest.browser.config.ts) || status=1
exit $status
