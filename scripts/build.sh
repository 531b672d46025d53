#!/usr/bin/env bash
# Builds the front-end and the host. The program lands in build/bin/vrel-office.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"

(cd "$here/apps/desktop/web" && npm run --silent build)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$here/build" -G Ninja "${launcher[@]}" >/dev/null
# The machine is shared: four jobs unless told otherwise.
cmake --build "$here/build" -j "${VREL_JOBS:-4}"
