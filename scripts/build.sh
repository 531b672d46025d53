#!/usr/bin/env bash
# Builds the front-end and the host: every target, or only the CMake targets
# named as arguments (scripts/run.sh names the program alone). The program
# lands in build/bin/vrel-office.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"

(cd "$here/apps/desktop/web" && npm run --silent build)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$here/build" -G Ninja "${launcher[@]}" >/dev/null
# The machine is shared: four jobs unless told otherwise.
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$here/build" -j "${VREL_JOBS:-4}" "${targets[@]}"
