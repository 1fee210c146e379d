#!/usr/bin/env bash
# Builds the benchmarks in Release and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVAEJ_TESTS=OFF
cmake --build build/release
for b in build/release/bin/bench_*; do
  [ -x "$b" ] && "$b"
done
