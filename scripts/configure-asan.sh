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
# Every engine source is compiled on its own (KORVI_JUMBO=OFF): measured
# cold, the jumbo units cost a quarter more CPU time here (the optimiser's
# work on one large unit grows faster than the sum of its files'), and a file
# that compiles only beside a neighbour fails. The test programs, compiled
# unoptimised, keep their jumbo units: their cost is parsing, which a unit
# shares.
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DKORVI_JUMBO=OFF -DKORVI_JUMBO_TESTS=ON \
  -DKORVI_SANITIZE=ON -DKORVI_BUILD_FUZZ=ON -DKORVI_BUILD_BENCH=OFF >/dev/null
