#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ briefly over their seed inputs, so the
# targets cannot rot. Seconds, not minutes. They are built in the sanitizer
# build (scripts/configure-asan.sh: clang, the engine instrumented with
# fuzzer-no-link, ASan and UBSan, its heaps poisoned for ASan).
#
# fuzz/<Target>_open_faults/ holds inputs of faults found but not mended yet:
# each must still be reported (the harness sees the fault: a sanitizer's
# report, or the abort of a target's own check), and the target's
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
# Seconds of each target's mutation run: enough to keep a target from rotting
# and to catch what a reader lets through at once; set it higher to fuzz.
FUZZ_SECONDS=${FUZZ_SECONDS:-3}
# Inputs each mutation run tries at most: with the fixed seed below, a faster
# machine tries the same inputs as a slower one, only reaching further in
# the same seconds, and this caps how much further (so a check run longer on
# a slower machine, FUZZ_SECONDS=60, has tried everything a fast one will).
FUZZ_RUNS=${FUZZ_RUNS:-10000}
# Seconds one input may take: an input that makes a reader or a query run
# far longer than its size warrants (a hang, a quadratic walk) is reported.
FUZZ_INPUT_TIMEOUT=${FUZZ_INPUT_TIMEOUT:-25}
# The mutation runs start from one fixed seed, so a run of the same tree on
# the same machine tries the same inputs; FUZZ_SEED=0 draws a new seed each
# run (for fuzzing by hand, with FUZZ_SECONDS raised).
FUZZ_SEED=${FUZZ_SEED:-1}

# The targets come from the sanitizer build the tests ran on (scripts/test.sh
# sets FUZZ_BUILD_DIR); run alone, this script configures that build itself.
B=${FUZZ_BUILD_DIR:-build/asan}
if ! grep -q '^KORVI_BUILD_FUZZ:BOOL=ON' "$B/CMakeCache.txt" 2>/dev/null; then
  scripts/configure-asan.sh "$B"
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
targets=()
for src in fuzz/*Fuzzer.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
# One program holds every target; fuzz/<Name>Fuzzer links to it.
cmake --build "$B" -j "$JOBS" --target KorviFuzz
export B
# Each target is one single-threaded process, so they run side by side, as
# many at a time as the build may use cores; each writes its own log, printed
# only when it fails, so the output of parallel runs never interleaves.
run_target() {
  local t=$1 seeds="fuzz/${1}_seeds" open="fuzz/${1}_open_faults" log="$B/fuzz-logs/$1.log"
  # fuzz/<Target>.options: libFuzzer flags of that target alone (one a
  # line), after the common ones, so they take their place.
  local -a own=()
  if [ -f "fuzz/$t.options" ]; then
    mapfile -t own < <(grep -v -e '^#' -e '^$' "fuzz/$t.options")
  fi
  {
    echo "-- $t"
    # Every seed once (a seed that crashes is copied to $B/fuzz-artifacts/ too, not
    # into the work tree).
    "$B"/fuzz/"$t" -runs=0 -malloc_limit_mb="$MALLOC_LIMIT_MB" -timeout="$FUZZ_INPUT_TIMEOUT" "${own[@]}" -artifact_prefix="$B"/fuzz-artifacts/ "$seeds" 2>&1 || return 1
    if [ -d "$open" ] && [ -n "$(ls -A "$open")" ]; then
      local input fault_log="$B/fuzz-logs/$t.open-fault.log"
      for input in "$open"/*; do
        if "$B"/fuzz/"$t" -runs=1 -artifact_prefix="$B"/fuzz-artifacts/ "$input" >"$fault_log" 2>&1 || ! grep -q -e "ERROR: AddressSanitizer" -e "runtime error:" -e "ERROR: libFuzzer: deadly signal" "$fault_log"; then
          echo "$input is no longer reported: the fault is mended, move it to $seeds/ (and drop $open/ when empty)"
          return 1
        fi
        echo "   open fault still reported: $(basename "$input") ($(grep -m1 -e "ERROR: AddressSanitizer" -e "runtime error:" -e "ERROR: libFuzzer: deadly signal" "$fault_log" | sed 's/.*AddressSanitizer: //; s/ on address.*//; s/.*runtime error: //'))"
      done
      echo "   mutation run waits until $open/ is mended"
      return 0
    fi
    # A short mutation run from the seeds.
    local corpus
    corpus=$(mktemp -d)
    cp "$seeds"/* "$corpus"/
    # A crashing input is written to $B/fuzz-artifacts/, not into the work tree.
    # No names of newly covered functions (nobody reads them here): naming
    # them starts the symbolizer over the whole program, time the short run
    # would rather spend on inputs.
    if ! "$B"/fuzz/"$t" -max_total_time="$FUZZ_SECONDS" -runs="$FUZZ_RUNS" -seed="$FUZZ_SEED" -max_len=4096 -malloc_limit_mb="$MALLOC_LIMIT_MB" -timeout="$FUZZ_INPUT_TIMEOUT" "${own[@]}" \
      -print_final_stats=0 -print_funcs=0 \
      -artifact_prefix="$B"/fuzz-artifacts/ "$corpus" >/dev/null 2>"$corpus.log"; then
      # The report from its first line (the stack's top says where), else the end.
      if grep -q -e "ERROR: AddressSanitizer" -e "runtime error:" -e "ERROR: libFuzzer" "$corpus.log"; then
        sed -n '/ERROR: AddressSanitizer\|runtime error:\|ERROR: libFuzzer/,$p' "$corpus.log" | head -120
      else
        tail -40 "$corpus.log"
      fi
      rm -rf "$corpus" "$corpus.log"
      return 1
    fi
    rm -rf "$corpus" "$corpus.log"
  } >"$log" 2>&1
}
export -f run_target
export MALLOC_LIMIT_MB FUZZ_SECONDS FUZZ_RUNS FUZZ_INPUT_TIMEOUT FUZZ_SEED
rm -rf "$B/fuzz-logs" && mkdir -p "$B/fuzz-logs" "$B/fuzz-artifacts"
failed=0
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_target "$1" || touch "$B/fuzz-logs/$1.failed"' _ {} || true
for t in "${targets[@]}"; do
  if [ -e "$B/fuzz-logs/$t.failed" ]; then
    failed=1
    echo "== $t failed:"
    cat "$B/fuzz-logs/$t.log"
  else
    grep -h "^   " "$B/fuzz-logs/$t.log" | sed "s/^/   $t: /" || true
  fi
done
[ "$failed" = 0 ] && echo "-- ${#targets[@]} fuzz targets passed their seeds and mutation runs"
exit "$failed"
