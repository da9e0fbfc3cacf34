#!/usr/bin/env bash
# Configures the sanitizer build that the tests and the fuzz targets share:
# clang with AddressSanitizer and UndefinedBehaviorSanitizer, the engine also
# instrumented for libFuzzer's coverage (fuzzer-no-link), so the fuzz targets
# link the very libraries the tests ran on instead of a build of their own.
#   scripts/configure-asan.sh <build folder>
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${1:-build/asan}
# Line tables only (-g1): enough for the sanitizers' reports, and faster.
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
  -DKORVI_SANITIZE=ON -DKORVI_BUILD_FUZZ=ON -DKORVI_BUILD_BENCH=OFF >/dev/null
