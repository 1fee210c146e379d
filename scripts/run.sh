#!/usr/bin/env bash
# Installs what is missing, builds, writes the sample card and decodes it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVAEJ_TESTS=OFF
cmake --build build/release --target ejdump sample_card
./build/release/bin/ejdump build/release/sample-card "$@"
