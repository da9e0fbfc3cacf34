#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (runtime instrumented with
# fuzzer-no-link and ASan, its heaps poisoned for ASan) and runs each briefly
# over its seed inputs, so the targets cannot rot. Seconds, not minutes.
#
# fuzz/<Target>_open_faults/ holds inputs of faults found but not mended yet:
# each must still be reported (the harness sees the fault), and the target's
# mutation run waits until the folder is gone (it would only find them again).
# Once the reader is mended, the run below says so: move the inputs to
# <Target>_seeds/ and delete the folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
# No single allocation may pass this: a reader that lets a few bytes of input
# claim a large buffer (amplification) is reported even when it would fail
# cleanly afterwards. Far above what any reader needs for its seed inputs.
MALLOC_LIMIT_MB=${MALLOC_LIMIT_MB:-256}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DKORVI_BUILD_TESTS=OFF -DKORVI_BUILD_BENCH=OFF -DKORVI_BUILD_FUZZ=ON >/dev/null
targets=()
for src in fuzz/*Fuzzer.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build build/fuzz -j "$JOBS" --target "${targets[@]}"
for t in "${targets[@]}"; do
  seeds="fuzz/${t}_seeds"
  open="fuzz/${t}_open_faults"
  echo "-- $t"
  # Every seed once.
  build/fuzz/fuzz/"$t" -runs=0 -malloc_limit_mb="$MALLOC_LIMIT_MB" "$seeds"
  if [ -d "$open" ] && [ -n "$(ls -A "$open")" ]; then
    for input in "$open"/*; do
      if build/fuzz/fuzz/"$t" -runs=1 -artifact_prefix=build/fuzz/ "$input" >build/fuzz/open-fault.log 2>&1 || ! grep -q "ERROR: AddressSanitizer" build/fuzz/open-fault.log; then
        rm -f build/fuzz/open-fault.log
        echo "$input is no longer reported: the fault is mended, move it to $seeds/ (and drop $open/ when empty)" >&2
        exit 1
      fi
      echo "   open fault still reported: $(basename "$input") ($(grep -m1 "ERROR: AddressSanitizer" build/fuzz/open-fault.log | sed 's/.*AddressSanitizer: //; s/ on address.*//'))"
      rm -f build/fuzz/open-fault.log
    done
    echo "   mutation run waits until $open/ is mended"
    continue
  fi
  # A short mutation run from the seeds.
  corpus=$(mktemp -d)
  cp "$seeds"/* "$corpus"/
  # A crashing input is written to build/fuzz/, not into the work tree.
  build/fuzz/fuzz/"$t" -max_total_time=5 -max_len=4096 -malloc_limit_mb="$MALLOC_LIMIT_MB" -print_final_stats=0 -artifact_prefix=build/fuzz/ \
    "$corpus" >/dev/null 2>"$corpus.log" || { tail -40 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
