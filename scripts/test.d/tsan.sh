#!/usr/bin/env bash
# Runs the test programs of the areas that run code on more than one thread
# under ThreadSanitizer: the list is KORVI_THREADED_TEST_PROGRAMS in
# cmake/KorviThreadedTests.cmake (the build makes only those), and a program
# that starts a thread without being on it fails in the other stages
# (Testing/TestThreadCount.cpp). Every test of a listed program runs.
#
# This stage compiles every engine source on its own, without jumbo units
# (KORVI_JUMBO=OFF), so a file that relies on an include of a neighbour in its
# jumbo unit fails CI. The test programs keep their jumbo units
# (KORVI_JUMBO_TESTS): compiled unoptimised, their cost is parsing, which a
# unit shares (one at a time they cost more than the whole stage saves).
#
# It also compiles the benchmark programs' sources without linking them
# (KORVI_BENCH_COMPILE_CHECK): no CI stage runs them, and a benchmark that
# stopped compiling would otherwise be found only at the next measurement.
#
# Reports from inside the embedded managed
# runtime, which is not instrumented, are suppressed (Testing/tsan-suppressions.txt);
# memory accesses that uninstrumented code (the managed runtime, compiled
# script code, Mesa, SDL) makes through the C library are not checked
# (ignore_noninstrumented_modules), while their locks, thread starts and joins
# still order what instrumented code does.
# atexit_sleep_ms=0: by default the sanitizer sleeps a second in every process
# before it exits (for threads still running then); the engine joins its
# threads at shutdown, and that idle second, paid by every test process and
# by every player run a test starts, was a large part of the stage's wall
# time.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:atexit_sleep_ms=0:suppressions=$ROOT/Testing/tsan-suppressions.txt"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless
JOBS=${JOBS:-$(nproc)}

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
  -DKORVI_TSAN=ON -DKORVI_BUILD_BENCH=OFF -DKORVI_BENCH_COMPILE_CHECK=ON -DKORVI_JUMBO=OFF -DKORVI_JUMBO_TESTS=ON >/dev/null
cmake --build build/tsan -j "$JOBS"
CTEST_PARALLEL_LEVEL="$JOBS" ctest --test-dir build/tsan --output-on-failure -j "$JOBS" --timeout 300
