#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, then runs each script of
# scripts/test.d/ (armhf under qemu, fuzz targets, ThreadSanitizer). Prints the
# time of every stage at the end. Non-zero on any failure.
#
# Each stage has a share of CI's budget, in CPU seconds (they do not depend on
# the cores or on what else the machine runs; on two cores a stage takes
# about half its CPU seconds of wall time): KORVI_STAGE_BUDGETS, a list of
# <stage>=<seconds> (default below, from a cold run of every stage with the
# compiler cache off), overrides any of them. A stage over its share prints a
# warning naming it at the end; it never fails the run.
#
# JOBS (default: the cores this process may use) is the build's -j and
# ctest's: each test program runs as that many shards at most
# (cmake/KorviTestShards.cmake reads CTEST_PARALLEL_LEVEL), so a two-core
# run starts two processes a program, not one a test.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

JOBS=${JOBS:-$(nproc)}
export JOBS
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless
# intercept_tls_get_addr=0: the leak checker's own record of dynamic TLS
# blocks goes wrong for libraries the player library brings in (its tracer
# then crashes at exit, now and then); the blocks stay reachable, and are
# scanned, through the thread's own TLS and heap.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/Testing/lsan-suppressions.txt"
export CCACHE_BASEDIR="$ROOT"

DEFAULT_STAGE_BUDGETS="deps=30 asan-build=1400 asan-tests=300 cross-armhf=1100 fuzz=150 tsan=1200"
KORVI_STAGE_BUDGETS="$DEFAULT_STAGE_BUDGETS ${KORVI_STAGE_BUDGETS:-}"

# Stage name, wall seconds and CPU seconds of the processes it ran.
STAGES=()
TIMES_FILE=$(mktemp)
CHILD_CPU=0
read_child_cpu() {
  # Children's user and system time, from the second line of `times`, which
  # must run in this shell (not in a command substitution) to see them.
  times >"$TIMES_FILE"
  CHILD_CPU=$(awk 'function sec(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
    NR == 2 { printf "%.1f", sec($1) + sec($2) }' "$TIMES_FILE")
}
report() {
  local status=$?
  rm -f "$TIMES_FILE"
  if [ ${#STAGES[@]} -gt 0 ]; then
    echo "== stage times (wall s, cpu s)"
    printf '   %-18s %8s %8s\n' "${STAGES[@]}"
    warn_over_budget
  fi
  return $status
}
# The budget of a stage: the last <stage>=<seconds> naming it.
stage_budget() {
  local entry budget=""
  for entry in $KORVI_STAGE_BUDGETS; do
    [ "${entry%%=*}" = "$1" ] && budget=${entry#*=}
  done
  echo "$budget"
}
warn_over_budget() {
  local i name cpu budget
  for ((i = 0; i < ${#STAGES[@]}; i += 3)); do
    name=${STAGES[i]} cpu=${STAGES[i + 2]}
    budget=$(stage_budget "$name")
    [ -n "$budget" ] || continue
    if awk -v c="$cpu" -v b="$budget" 'BEGIN { exit !(c > b) }'; then
      echo "warning: stage $name took $cpu CPU s, over its budget of $budget (KORVI_STAGE_BUDGETS)"
    fi
  done
}
trap report EXIT
stage() {
  local name=$1 start cpu_start
  shift
  echo "== $name"
  start=$(date +%s.%N)
  read_child_cpu
  cpu_start=$CHILD_CPU
  "$@"
  read_child_cpu
  STAGES+=("$name" "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
    "$(awk -v a="$cpu_start" -v b="$CHILD_CPU" 'BEGIN { printf "%.1f", b - a }')")
}

asan_build() {
  scripts/configure-asan.sh build/asan
  cmake --build build/asan -j "$JOBS"
}
# The fuzz stage runs the fuzz targets of this same build.
export FUZZ_BUILD_DIR=build/asan
asan_tests() {
  CTEST_PARALLEL_LEVEL="$JOBS" ctest --test-dir build/asan --output-on-failure -j "$JOBS" --timeout 300
}

stage deps scripts/install-deps.sh
stage asan-build asan_build
stage asan-tests asan_tests
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  stage "$(basename "$extra" .sh)" bash "$extra"
done
echo "== all tests passed"
