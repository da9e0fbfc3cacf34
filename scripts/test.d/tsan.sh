#!/usr/bin/env bash
# Runs the threaded areas (threads, jobs, allocators, file reads, logging) under
# ThreadSanitizer: the whole foundation test program, which is quick.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
JOBS=${JOBS:-$(nproc)}

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DKORVI_TSAN=ON -DKORVI_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$JOBS" --target KorviCoreTests
ctest --test-dir build/tsan --output-on-failure -j "$JOBS" --timeout 300 -R '^Core\.'
