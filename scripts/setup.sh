#!/usr/bin/env bash
# Installs every build and test dependency on Debian 12. Idempotent: when everything is present it only
# checks and returns.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang-14 lld-14 libclang-rt-14-dev clang-format-14
  dpf-source
  libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev libpixman-1-dev libpng-dev libfreetype-dev zlib1g-dev
  libxcb1-dev libxcb-shm0-dev libxcb-cursor-dev libxcb-xtest0-dev libxcb-xkb-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  xvfb xauth x11-apps
  lv2-dev liblilv-dev lilv-utils libsuil-dev jalv
  libjack-jackd2-dev jackd2 libasound2-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The editor's font comes from the npm registry, pinned; the bytes are embedded at build time and never
# committed.
font_dir="$here/.cache/fonts"
font="$font_dir/jost-latin-500-normal.woff2"
if [ ! -s "$font" ]; then
  echo "setup: fetching the Jost font"
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent @fontsource/jost@5.3.0 >/dev/null)
  tar -xzf "$tmp"/fontsource-jost-5.3.0.tgz -C "$tmp"
  mkdir -p "$font_dir"
  cp "$tmp/package/files/jost-latin-500-normal.woff2" "$font"
  rm -rf "$tmp"
fi
echo "setup: all dependencies present"
