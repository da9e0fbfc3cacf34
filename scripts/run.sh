#!/usr/bin/env bash
# Installs what is missing, makes a release build and runs the player's main
# job. Until the player's host entry exists, that is the demonstration of what
# is built so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVI_BUILD_TESTS=OFF -DKORVI_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/bin/korvi-demo "$@"
