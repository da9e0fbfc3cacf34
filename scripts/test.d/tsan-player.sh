#!/usr/bin/env bash
# Runs the player host's threaded paths under ThreadSanitizer: the host's
# Quit and screenshot calls from other threads, the desktop host's remote
# thread, the stand-in host library and the reference-counted operations.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless
JOBS=${JOBS:-$(nproc)}

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DKORVI_TSAN=ON -DKORVI_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$JOBS" --target KorviPlayerTests KorviMiscTests KorviZorbexTests
ctest --test-dir build/tsan --output-on-failure -j "$JOBS" --timeout 300 -R '^(Player|Misc|Zorbex)\.'
