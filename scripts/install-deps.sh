#!/usr/bin/env bash
# Installs the Debian packages the build, tests, benchmarks and demo use.
# Checks first, so a second run costs nothing; `apt-get update` runs once, only
# when something is missing.
set -euo pipefail

PACKAGES=(
  # build and test
  cmake ninja-build ccache g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  # the allocator benchmark's reference heap (opened at run time; nothing links it)
  libmimalloc2.0
  # libFuzzer targets
  clang libclang-rt-14-dev
  # compression codecs (LZ4 library; the LZMA SDK as C sources)
  liblz4-dev lzma-dev
  # armhf cross build of the foundation, run under qemu
  g++-arm-linux-gnueabihf qemu-user
  # image resampling (header-only stb_image_resize); DXT and ETC1 decoders as test oracles
  libstb-dev libsquish-dev android-libetc1-dev
  # libraries
  libsparsehash-dev
  # the TV display and input layer (real SDL 1.2; never libsdl1.2-compat-dev)
  libsdl1.2-dev
  # JSON document, parser and writers (header-only)
  rapidjson-dev
)
# the embedded managed runtime, and the compiler of the engine's C# assemblies
PACKAGES+=(mono-runtime libmono-2.0-dev mono-mcs)

# A package installed for two architectures (a machine that also holds the
# armhf multiarch ones) must be asked for with the native one.
NATIVE=$(dpkg --print-architecture)
installed() {
  dpkg -s "$1" >/dev/null 2>&1 || dpkg -s "$1:$NATIVE" >/dev/null 2>&1
}
missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
