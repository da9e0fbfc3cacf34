#!/usr/bin/env bash
# Cross-builds every area for the 32-bit ARM target (NEON kernels on) and
# runs the tests under qemu-arm: the target's own word size, layouts and SIMD
# paths. The benchmarks are built only when a benchmark run is asked for
# (KORVI_ARMHF_BENCH=1): the tests never run them, and they were a
# sixteenth of the stage's compile time. (The release build of
# scripts/run.sh builds them for the machine itself.)
# The engine is optimised as for the target (-O2); the test code is not
# (-O0, as in the sanitizer builds): optimising it took two thirds of its
# compile time, and the engine code it checks is the optimised code either way.
# Without debug information: nothing here reads it (a failure under qemu is
# reported by the test framework; there is no sanitizer to symbolise), and it
# is a ninth of the stage's compile time.
# An area that needs a library not installed for armhf leaves itself out.
#
# Debian's armhf Mono, OpenSSL, TinyXML, libpng and libopenmpt cannot be installed beside
# the machine's own (the -dev packages conflict, or their versions differ from
# the machine's), so their packages are downloaded with apt and unpacked into
# the build folder; the build links those.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
JOBS=${JOBS:-$(nproc)}
if [ "${KORVI_ARMHF_BENCH:-0}" = 1 ]; then BENCH=ON; else BENCH=OFF; fi

PACKAGES_ROOT="$ROOT/build/armhf-packages"
# The class library's native helper (libmono-native, in mono-runtime-common)
# comes with the libraries it links (the GSSAPI chain).
PACKAGES="libmonosgen-2.0-1 libmonosgen-2.0-dev libmono-2.0-dev mono-runtime-common
  libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libcom-err2 libkeyutils1
  libssl3 libssl-dev libtinyxml2.6.2v5 libtinyxml-dev libpng16-16 libpng-dev libjpeg62-turbo libjpeg62-turbo-dev zlib1g zlib1g-dev
  libopenmpt0 libopenmpt-dev"
if [ "$(cat "$PACKAGES_ROOT/.packages" 2>/dev/null)" != "$PACKAGES" ]; then
  rm -rf "$PACKAGES_ROOT" && mkdir -p "$PACKAGES_ROOT/debs"
  # shellcheck disable=SC2086
  (cd "$PACKAGES_ROOT/debs" && apt-get download -q $(printf '%s:armhf ' $PACKAGES) 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  for deb in "$PACKAGES_ROOT"/debs/*.deb; do dpkg-deb -x "$deb" "$PACKAGES_ROOT"; done
  echo "$PACKAGES" >"$PACKAGES_ROOT/.packages"
fi

cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DKORVI_BUILD_BENCH=$BENCH -DKORVI_TEST_COMPILE_OPTIONS=-O0 -DKORVI_ARMHF_PACKAGES_ROOT="$PACKAGES_ROOT" >/dev/null
cmake --build build/armhf -j "$JOBS"
CTEST_PARALLEL_LEVEL="$JOBS" ctest --test-dir build/armhf --output-on-failure -j "$JOBS" --timeout 300
