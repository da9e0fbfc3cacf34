#!/usr/bin/env bash
# Cross-builds the foundation for the 32-bit ARM target (NEON kernels on) and
# runs its tests under qemu-arm: the target's own word size and SIMD paths.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
JOBS=${JOBS:-$(nproc)}

cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_CORE_ONLY=ON -DKORVI_BUILD_BENCH=OFF >/dev/null
cmake --build build/armhf -j "$JOBS"
ctest --test-dir build/armhf --output-on-failure -j "$JOBS" --timeout 300
