#!/usr/bin/env bash
# Cross-builds every area for the 32-bit ARM target (NEON kernels on), the
# benchmarks included (an optimised build keeps them compiling), and runs the
# tests under qemu-arm: the target's own word size, layouts and SIMD paths.
# Engine and tests are optimised as for the target (-O2), so the flow-based
# warnings see the test code too (the sanitizer builds compile it at -O0).
# An area that needs a library not installed for armhf leaves itself out.
#
# Debian's armhf Mono cannot be installed beside the machine's own (the two
# -dev packages conflict), so its packages are downloaded with apt and
# unpacked into the build folder; the object model links that runtime.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
export CCACHE_BASEDIR="$ROOT"
JOBS=${JOBS:-$(nproc)}

# The class library's native helper (libmono-native, in mono-runtime-common)
# comes with the libraries it links (the GSSAPI chain); the Mono tests load it
# from there under qemu.
MONO_ROOT="$ROOT/build/armhf-mono"
MONO_DEBS=(libmonosgen-2.0-1 libmonosgen-2.0-dev libmono-2.0-dev mono-runtime-common
           libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libcom-err2 libkeyutils1 libssl3)
if [ ! -e "$MONO_ROOT/usr/lib/libmonosgen-2.0.so" ] || [ ! -e "$MONO_ROOT/usr/lib/libmono-native.so" ]; then
  rm -rf "$MONO_ROOT" && mkdir -p "$MONO_ROOT/debs"
  (cd "$MONO_ROOT/debs" && apt-get download -q "${MONO_DEBS[@]/%/:armhf}" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  for deb in "$MONO_ROOT"/debs/*.deb; do dpkg-deb -x "$deb" "$MONO_ROOT"; done
fi

cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DKORVI_BUILD_BENCH=ON -DKORVI_TEST_COMPILE_OPTIONS= -DKORVI_ARMHF_MONO_ROOT="$MONO_ROOT" >/dev/null
cmake --build build/armhf -j "$JOBS"
ctest --test-dir build/armhf --output-on-failure -j "$JOBS" --timeout 300
