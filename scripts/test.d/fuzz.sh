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
# Each target is one single-threaded process, so they run side by side, as
# many at a time as the build may use cores; each writes its own log, printed
# only when it fails, so the output of parallel runs never interleaves.
run_target() {
  local t=$1 seeds="fuzz/${1}_seeds" open="fuzz/${1}_open_faults" log="build/fuzz/logs/$1.log"
  {
    echo "-- $t"
    # Every seed once (a seed that crashes is copied to build/fuzz/ too, not
    # into the work tree).
    build/fuzz/fuzz/"$t" -runs=0 -malloc_limit_mb="$MALLOC_LIMIT_MB" -artifact_prefix=build/fuzz/ "$seeds" 2>&1 || return 1
    if [ -d "$open" ] && [ -n "$(ls -A "$open")" ]; then
      local input fault_log="build/fuzz/logs/$t.open-fault.log"
      for input in "$open"/*; do
        if build/fuzz/fuzz/"$t" -runs=1 -artifact_prefix=build/fuzz/ "$input" >"$fault_log" 2>&1 || ! grep -q "ERROR: AddressSanitizer" "$fault_log"; then
          echo "$input is no longer reported: the fault is mended, move it to $seeds/ (and drop $open/ when empty)"
          return 1
        fi
        echo "   open fault still reported: $(basename "$input") ($(grep -m1 "ERROR: AddressSanitizer" "$fault_log" | sed 's/.*AddressSanitizer: //; s/ on address.*//'))"
      done
      echo "   mutation run waits until $open/ is mended"
      return 0
    fi
    # A short mutation run from the seeds.
    local corpus
    corpus=$(mktemp -d)
    cp "$seeds"/* "$corpus"/
    # A crashing input is written to build/fuzz/, not into the work tree.
    if ! build/fuzz/fuzz/"$t" -max_total_time=5 -max_len=4096 -malloc_limit_mb="$MALLOC_LIMIT_MB" -print_final_stats=0 \
      -artifact_prefix=build/fuzz/ "$corpus" >/dev/null 2>"$corpus.log"; then
      tail -40 "$corpus.log"
      rm -rf "$corpus" "$corpus.log"
      return 1
    fi
    rm -rf "$corpus" "$corpus.log"
  } >"$log" 2>&1
}
export -f run_target
export MALLOC_LIMIT_MB
rm -rf build/fuzz/logs && mkdir -p build/fuzz/logs
failed=0
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_target "$1" || touch "build/fuzz/logs/$1.failed"' _ {} || true
for t in "${targets[@]}"; do
  if [ -e "build/fuzz/logs/$t.failed" ]; then
    failed=1
    echo "== $t failed:"
    cat "build/fuzz/logs/$t.log"
  else
    grep -h "^   " "build/fuzz/logs/$t.log" | sed "s/^/   $t: /" || true
  fi
done
[ "$failed" = 0 ] && echo "-- ${#targets[@]} fuzz targets passed their seeds and mutation runs"
exit "$failed"
