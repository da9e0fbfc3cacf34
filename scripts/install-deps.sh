#!/usr/bin/env bash
# Installs the Debian packages the build, tests, benchmarks and demo use.
# Checks first, so a second run costs nothing; `apt-get update` runs once, only
# when something is missing.
set -euo pipefail

PACKAGES=(
  # build and test
  # the player's Ping runs the system program (tests ping 127.0.0.1 only); the
  # tools-link tests move into a network namespace of their own (unshare, ip)
  iputils-ping util-linux iproute2
  cmake ninja-build ccache g++ pkg-config
  # the script-binding generator runs at build time
  python3
  googletest libgtest-dev libbenchmark-dev
  # the allocator benchmark's reference heap (opened at run time; nothing links it)
  libmimalloc2.0
  # libFuzzer targets
  clang libclang-rt-14-dev
  # compression codecs (LZ4 library; the LZMA SDK as C sources)
  liblz4-dev lzma-dev
  # keyword-set hashes (XXH32, header-only)
  libxxhash-dev
  # armhf cross build, run under qemu; a faster linker
  g++-arm-linux-gnueabihf qemu-user lld
  # image resampling (header-only stb_image_resize); DXT and ETC1 decoders as test oracles
  libstb-dev libsquish-dev android-libetc1-dev
  # libraries
  libsparsehash-dev
  # the shader-language scanner and grammar, generated at build time
  bison flex
  # the TV display and input layer (real SDL 1.2; never libsdl1.2-compat-dev)
  libsdl1.2-dev
  # OpenGL ES on Mesa (llvmpipe) through EGL: headless on the surfaceless
  # platform, an X11 window under Xvfb; X11 headers for SDL's window info
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libx11-dev xvfb
  # the audio kit layer's decoders (Ogg Vorbis, MPEG audio, tracker modules);
  # LAME encodes its MP3 test fixtures; the resamplers the audio benchmark
  # quotes beside the mixer
  libvorbis-dev libmpg123-dev libopenmpt-dev libmp3lame-dev libsamplerate0-dev libspeexdsp-dev
  # JSON document, parser and writers (header-only)
  rapidjson-dev
  # digests, code-trust signatures and certificate checks; the preferences
  # file; PNG and JPEG coding (zlib under libpng)
  libssl-dev libtinyxml-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libcurl4-openssl-dev
)
# the embedded managed runtime, and the compiler of the engine's C# assemblies
PACKAGES+=(mono-runtime libmono-2.0-dev mono-mcs)
# rigid bodies behind the physics kit layer (Bullet 3.24, single precision)
PACKAGES+=(libbullet-dev)
# 2D rigid bodies behind our own facade (External/Box2D)
PACKAGES+=(libbox2d-dev)
# GLU's tessellator: the oracle and benchmark baseline of our own tessellation layer.
PACKAGES+=(libglu1-mesa-dev)
# The vertex-cache optimiser's quality oracle and benchmark baseline (tests only).
PACKAGES+=(libmeshoptimizer-dev)
# The glyph rasteriser of dynamic fonts (FreeType 2.12; Debian's deb12u4 has
# the stop-gap fix of CVE-2025-27363, which the TV's FreeType must have too),
# and the fonts the text tests assemble their font folder from.
PACKAGES+=(libfreetype-dev fonts-liberation2 fonts-dejavu-core fonts-wqy-microhei)
# The connections and channels under our layer of the legacy multiplayer
# transport kit (External/RakNet).
PACKAGES+=(libenet-dev)

# Libraries of the armhf target (Debian multiarch packages). Its Mono cannot be
# installed beside the machine's own: scripts/test.d/cross-armhf.sh downloads
# and unpacks those packages into the build folder.
ARMHF_PACKAGES=(
  liblz4-dev:armhf libbenchmark-dev:armhf libbullet-dev:armhf libbox2d-dev:armhf
  libvorbis-dev:armhf libmpg123-dev:armhf
  # the audio benchmark's MP3 fixture and the resamplers it quotes
  libmp3lame-dev:armhf libsamplerate0-dev:armhf libspeexdsp-dev:armhf
  # the glyph rasteriser of dynamic fonts
  libfreetype-dev:armhf
  # the legacy multiplayer layer's connections
  libenet-dev:armhf
  # the animator's name hashing
  zlib1g-dev:armhf
)

# A package installed for two architectures (a machine that also holds the
# armhf multiarch ones) must be asked for with the native one.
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
