#!/usr/bin/env bash
# Builds Vrel Office and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
exec "$here/build/bin/vrel-office" "$@"
