#!/usr/bin/env bash
# Builds the front-end and the host: every target, or only the CMake targets
# named as arguments (scripts/run.sh names the program alone). The program
# lands in build/bin/vrel-office.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# One compile job per core of the machine, unless VREL_JOBS says how many
# (a machine shared with other work may want fewer).
jobs="${VREL_JOBS:-$(nproc)}"
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "scripts/build.sh: VREL_JOBS must be a number of jobs (1 or more), not '$jobs'" >&2
  exit 1
fi
"$here/scripts/install-deps.sh"

(cd "$here/apps/desktop/web" && npm run --silent build)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$here/build" -G Ninja "${launcher[@]}" >/dev/null
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$here/build" -j "$jobs" "${targets[@]}"
