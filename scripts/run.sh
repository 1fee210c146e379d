#!/usr/bin/env bash
# Installs what is missing, builds, writes the sample card and starts the
# desktop program on it; without a display, does the same job headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVAEJ_TESTS=OFF
cmake --build build/release --target TorvaEJ torvaej-cli qv4device sample_card
card=build/release/sample-card
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec ./build/release/bin/TorvaEJ "$card"
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): loading the sample card with torvaej-cli instead."
home=build/release/headless
mkdir -p "$home"
./build/release/bin/torvaej-cli --home "$home" load "$card"
# The audit's exit code says whether it found anything; what it found is the point here.
./build/release/bin/torvaej-cli --home "$home" audit "$card" || true
