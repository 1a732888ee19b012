#!/usr/bin/env bash
# Writes one snapshot of the hosted editor per IR: OUT_DIR/editor-ir1.png ... editor-ir6.png.
#   tools/editor-snapshot/snapshot-all.sh [OUT_DIR]      (default OUT_DIR: build/snapshots)
# Uses the build in $BUILD_DIR (default: build/ at the top of the source tree), building the
# tool and the bundle first, and a virtual X server (xvfb-run, from the xvfb and xauth packages).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$build/snapshots}"

cmake --build "$build" -j2 --target ostrafen-snapshot >/dev/null
mkdir -p "$out"
out="$(cd "$out" && pwd)"

tool="$build/tools/editor-snapshot/ostrafen-snapshot"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    for k in 1 2 3 4 5 6; do
        "$0" --ir "$k" "$1/editor-ir$k.png" || exit 1
    done' "$tool" "$out"
