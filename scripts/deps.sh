#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing
# when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev            # libFuzzer and the sanitizer runtimes
  libgtest-dev libgmock-dev           # tests
  libbenchmark-dev                    # benchmarks
  libssl-dev                          # SHA-1 oracle in tests only
  coreutils                           # sha1sum, the benchmark's reference
  qt6-base-dev libqt6sql6-sqlite      # Qt Widgets, Sql (QSQLITE), PrintSupport
  libsqlite3-dev                      # rows inserted through SQLite's own interface
  sqlite3                             # the load benchmark's reference
  fonts-dejavu-core                   # the windows' fonts (a new machine may have none)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
