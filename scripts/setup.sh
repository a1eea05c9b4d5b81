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
  if ! $sudo apt-get update -qq || ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "setup: apt-get could not install ${missing[*]} (its message is above); fix that, then run" >&2
    echo "setup: scripts/setup.sh again" >&2
    exit 1
  fi
fi

# The editor's font comes from the npm registry, pinned; the bytes are embedded at build time and never
# committed.
font_package="@fontsource/jost@5.3.0"
font_dir="$here/.cache/fonts"
font="$font_dir/jost-latin-500-normal.woff2"

font_failed() {
  echo "setup: could not fetch the editor's font ($font_package) from the npm registry: $1." >&2
  echo "setup: the tool's own message is above. Check the network connection and npm's registry" >&2
  echo "setup: (npm config get registry; a proxy is set with npm config set proxy URL), then run" >&2
  echo "setup: scripts/setup.sh again. Or copy jost-latin-500-normal.woff2 from that package into" >&2
  echo "setup: $font_dir yourself." >&2
  exit 1
}

if [ ! -s "$font" ]; then
  echo "setup: fetching the Jost font ($font_package)"
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  # npm prints the packed file's name on stdout and its errors on stderr, which stays visible.
  (cd "$tmp" && npm pack --loglevel=error "$font_package" >/dev/null) || font_failed "npm pack failed"
  tar -xzf "$tmp"/fontsource-jost-5.3.0.tgz -C "$tmp" || font_failed "the downloaded package does not unpack"
  [ -s "$tmp/package/files/jost-latin-500-normal.woff2" ] ||
    font_failed "the package holds no files/jost-latin-500-normal.woff2"
  mkdir -p "$font_dir"
  cp "$tmp/package/files/jost-latin-500-normal.woff2" "$font.part" && mv "$font.part" "$font" ||
    font_failed "the font could not be copied into $font_dir"
fi
echo "setup: all dependencies present"
