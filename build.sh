#!/usr/bin/env bash
# The main job: set up, build the release plug-in, install it to ~/.clap and ~/.lv2 and the standalone
# player to ~/.local/bin, and render a demo.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
mkdir -p "$HOME/.clap"
install -m 0755 build/release/PolyGorwick.clap "$HOME/.clap/PolyGorwick.clap"
echo "installed $HOME/.clap/PolyGorwick.clap"
# The LV2 bundle is replaced whole, so no file of an older build stays behind in it.
lv2_dir="$HOME/.lv2/PolyGorwick.lv2"
mkdir -p "$HOME/.lv2"
rm -rf "$lv2_dir.new"
mkdir "$lv2_dir.new"
install -m 0644 build/release/PolyGorwick.lv2/*.ttl "$lv2_dir.new/"
install -m 0755 build/release/PolyGorwick.lv2/PolyGorwick.so "$lv2_dir.new/"
rm -rf "$lv2_dir"
mv "$lv2_dir.new" "$lv2_dir"
echo "installed $lv2_dir"
mkdir -p "$HOME/.local/bin"
install -m 0755 build/release/tools/standalone/polygorwick "$HOME/.local/bin/polygorwick"
echo "installed $HOME/.local/bin/polygorwick"
if [ -x build/release/tools/render/gorwick-render ]; then
  mkdir -p out
  build/release/tools/render/gorwick-render --demo --out out/demo.wav
  echo "demo rendered to $(pwd)/out/demo.wav"
fi
