#!/usr/bin/env bash
# The main job: set up, build the release plug-in, install it to ~/.clap and the standalone player to
# ~/.local/bin, and render a demo.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
mkdir -p "$HOME/.clap"
install -m 0755 build/release/PolyGorwick.clap "$HOME/.clap/PolyGorwick.clap"
echo "installed $HOME/.clap/PolyGorwick.clap"
mkdir -p "$HOME/.local/bin"
install -m 0755 build/release/tools/standalone/polygorwick "$HOME/.local/bin/polygorwick"
echo "installed $HOME/.local/bin/polygorwick"
if [ -x build/release/tools/render/gorwick-render ]; then
  mkdir -p out
  build/release/tools/render/gorwick-render --demo --out out/demo.wav
  echo "demo rendered to $(pwd)/out/demo.wav"
fi
