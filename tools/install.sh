#!/usr/bin/env bash
# Sets up this machine, builds Ostrafen and every tool the README names in Release, installs the
# bundle into ~/.vst3/ and renders the built-in demo through the installed plug-in. Idempotent:
# a second run rebuilds what changed and renders the demo afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tools/setup.sh

echo "==> configuring (Release) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
tool_targets=(
    ostrafen-render             # build/tools/render/
    ostrafen-snapshot           # build/tools/editor-snapshot/
    ostrafen-reverb-profile     # build/tools/reverb-profile/
    ostrafen-ir-generator       # build/tools/ir-generator/
    ostrafen-picture-generator  # build/tools/picture-generator/
    ostrafen-bench              # build/benchmarks/
)
echo "==> building the plug-in and the tools: ${tool_targets[*]}"
cmake --build build --parallel "$(nproc)" --target Ostrafen_VST3 "${tool_targets[@]}"

echo "==> installing Ostrafen.vst3 into ~/.vst3/"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Ostrafen.vst3"
cp -r build/Ostrafen_artefacts/Release/VST3/Ostrafen.vst3 "$HOME/.vst3/"

mkdir -p out
echo "==> rendering the built-in demo through ~/.vst3/Ostrafen.vst3"
build/tools/render/ostrafen-render --bundle "$HOME/.vst3/Ostrafen.vst3" --ir 1 --force "$root/out/demo.wav"
echo "==> demo written to $root/out/demo.wav"
