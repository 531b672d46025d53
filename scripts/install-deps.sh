#!/usr/bin/env bash
# Puts every Debian package and npm dependency in place on a Debian 12 machine.
# Safe to run again: apt-get skips what is installed, npm ci reuses its cache.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libbrotli-dev
  libfontconfig-dev libfreetype-dev libsecret-1-dev
  minisign
  nodejs npm
  xvfb xauth xdotool xclip x11-utils openbox imagemagick
  chromium
  gnome-keyring dbus-daemon libglib2.0-bin
  # fonts-noto-cjk: Noto Serif, Sans and Sans Mono CJK in their SC, TC, HK,
  # JP and KR forms (regular and bold), the families East Asian text is drawn
  # in by the language of the text.
  fonts-dejavu-core fonts-noto-cjk
  locales libc-l10n  # localedef and the C library's Chinese texts, for the error texts under GB18030
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm come with the machine on some images; do not replace them.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cd "$here/apps/desktop/web"
stamp=node_modules/.vrel-installed
# The engine is patched at install: a changed change file or engine
# description means a fresh install too.
stale=0
[[ -f $stamp ]] || stale=1
[[ $stale == 1 || package-lock.json -nt $stamp || scripts/patch-superdoc.mjs -nt $stamp ]] && stale=1
if [[ $stale == 0 ]] && [[ -n $(find document-engine/engine.json document-engine/patches -newer "$stamp" 2>/dev/null | head -1) ]]; then
  stale=1
fi
if [[ $stale == 1 ]]; then
  npm ci --no-audit --no-fund --prefer-offline
  touch "$stamp"
fi
