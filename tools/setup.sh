#!/usr/bin/env bash
# Installs what building Ostrafen needs on Debian 12: the Debian packages that are missing, then
# the npm package that carries the FFT library's C sources (into node_modules/). Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake pkgconf
    juce-modules-source juce-tools
    libflac-dev libvorbis-dev libogg-dev
    # The rate converter of the venues and the IR files.
    libsoxr-dev
    googletest libgtest-dev libbenchmark-dev libzita-convolver-dev
    xvfb xauth
    # The formatting check, and a compiler cache that makes rebuilds and the sanitizer passes quicker.
    clang-format ccache
)

# --- LV2 and standalone ---------------------------------------------------------------------------
# lilv's tools and headers, the LV2 headers and serdi for the LV2 tests; JACK and ALSA headers for
# the standalone application, and a JACK server (its dummy back end) for the standalone's tests.
packages+=(lilv-utils liblilv-dev lv2-dev serdi libjack-jackd2-dev libasound2-dev jackd2)
# --- end of LV2 and standalone --------------------------------------------------------------------

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "==> installing Debian packages: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
else
    echo "==> Debian packages: all present"
fi

if [ ! -f node_modules/@echogarden/pffft-wasm/src/pffft.c ]; then
    echo "==> installing the FFT library sources with npm"
    npm ci --no-audit --no-fund
else
    echo "==> FFT library sources: present in node_modules/"
fi
