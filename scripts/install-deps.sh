#!/usr/bin/env bash
# Installs the Debian packages the build, tests, benchmarks and demo use.
# Checks first, so a second run costs nothing; `apt-get update` runs once, only
# when something is missing.
set -euo pipefail

PACKAGES=(
  # build and test
  cmake ninja-build ccache g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  # libFuzzer targets
  clang libclang-rt-14-dev
  # compression codecs (LZ4 library; the LZMA SDK as C sources)
  liblz4-dev lzma-dev
  # armhf cross build, run under qemu
  g++-arm-linux-gnueabihf qemu-user
  # libraries
  libsparsehash-dev
)
# Libraries of the armhf target (Debian multiarch packages).
ARMHF_PACKAGES=(
  liblz4-dev:armhf
)

# A package installed for two architectures must be asked for with one of
# them; an architecture-independent one only without.
NATIVE=$(dpkg --print-architecture)
installed() {
  dpkg -s "$1" >/dev/null 2>&1 || { [[ "$1" != *:* ]] && dpkg -s "$1:$NATIVE" >/dev/null 2>&1; }
}
missing=()
for p in "${PACKAGES[@]}" "${ARMHF_PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
