#!/usr/bin/env bash
# Builds the front-end and the program (not the tests or benchmarks:
# scripts/test.sh builds those) and starts it. Safe to run again: only what
# changed is built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The program is a window: without a desktop session it could only fail, and
# only after the whole build. Say so before building anything.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "scripts/run.sh: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set); Vrel Office opens a window, so run this from a graphical session (scripts/build.sh builds without starting it)" >&2
  exit 1
fi
"$here/scripts/build.sh" vrel-office
exec "$here/build/bin/vrel-office" "$@"
