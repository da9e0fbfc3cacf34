#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (runtime instrumented with
# fuzzer-no-link and ASan) and runs each briefly over its seed inputs, so the
# targets cannot rot. Seconds, not minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVI_BUILD_TESTS=OFF -DKORVI_BUILD_BENCH=OFF -DKORVI_BUILD_FUZZ=ON >/dev/null
targets=()
for src in fuzz/*Fuzzer.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build build/fuzz -j "$JOBS" --target "${targets[@]}"
for t in "${targets[@]}"; do
  seeds="fuzz/${t}_seeds"
  corpus=$(mktemp -d)
  cp "$seeds"/* "$corpus"/
  echo "-- $t"
  # Every seed once, then a short mutation run from them.
  build/fuzz/fuzz/"$t" -runs=0 "$seeds"
  build/fuzz/fuzz/"$t" -max_total_time=5 -max_len=4096 -print_final_stats=0 "$corpus" >/dev/null 2>"$corpus.log" || { tail -40 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
