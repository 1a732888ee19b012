#!/usr/bin/env bash
# Sets up this machine, builds Ostrafen in Release, installs the bundle into ~/.vst3/ and renders
# the built-in demo through the installed plug-in. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tools/setup.sh

echo "==> configuring (Release) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "==> building the plug-in and the render tool"
cmake --build build --parallel "$(nproc)" --target Ostrafen_VST3 ostrafen-render

echo "==> installing Ostrafen.vst3 into ~/.vst3/"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Ostrafen.vst3"
cp -r build/Ostrafen_artefacts/Release/VST3/Ostrafen.vst3 "$HOME/.vst3/"

mkdir -p out
echo "==> rendering the built-in demo through ~/.vst3/Ostrafen.vst3"
build/tools/render/ostrafen-render --bundle "$HOME/.vst3/Ostrafen.vst3" --offline --ir 1 "$root/out/demo.wav"
echo "==> demo written to $root/out/demo.wav"
