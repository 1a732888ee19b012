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
    ostrafen-irfile-profile     # build/tools/irfile-profile/
    ostrafen-idle-profile       # build/tools/idle-profile/
    ostrafen-ir-generator       # build/tools/ir-generator/
    ostrafen-picture-generator  # build/tools/picture-generator/
    ostrafen-bench              # build/benchmarks/
    ostrafen-state-fuzz         # build/tools/state-fuzz/
)
echo "==> building the plug-in and the tools: ${tool_targets[*]}"
cmake --build build --parallel "$(nproc)" --target Ostrafen_VST3 "${tool_targets[@]}"

echo "==> installing Ostrafen.vst3 into ~/.vst3/"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Ostrafen.vst3"
cp -r build/Ostrafen_artefacts/Release/VST3/Ostrafen.vst3 "$HOME/.vst3/"

# --- LV2 and standalone: the LV2 bundle into ~/.lv2/, the application as ~/.local/bin/ostrafen ---
echo "==> building the LV2 bundle and the standalone application"
cmake --build build --parallel "$(nproc)" --target Ostrafen_LV2 Ostrafen_Standalone

echo "==> installing Ostrafen.lv2 into ~/.lv2/"
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Ostrafen.lv2"
cp -r build/Ostrafen_artefacts/Release/LV2/Ostrafen.lv2 "$HOME/.lv2/"

echo "==> installing the standalone application as ~/.local/bin/ostrafen"
mkdir -p "$HOME/.local/bin"
install -m 755 build/Ostrafen_artefacts/Release/Standalone/Ostrafen "$HOME/.local/bin/ostrafen"
# --- end of LV2 and standalone --------------------------------------------------------------------

mkdir -p out
echo "==> rendering the built-in demo through ~/.vst3/Ostrafen.vst3"
build/tools/render/ostrafen-render --bundle "$HOME/.vst3/Ostrafen.vst3" --ir 1 --force "$root/out/demo.wav"
echo "==> demo written to $root/out/demo.wav"
