#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer with clang, and runs every test, the fuzz
# targets included (each for a short bounded time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTORVAEJ_SANITIZE=ON -DTORVAEJ_FUZZ=ON -DTORVAEJ_WERROR=ON -DTORVAEJ_BENCH=OFF
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j2
