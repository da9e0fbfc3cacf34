# Cross build for the 32-bit ARM target (armv7-a with NEON, hard-float ABI).
# Test programs run under user-mode qemu with the target's system libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(KORVI_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${KORVI_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVI_ARMHF_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
# -Wno-psabi: GCC notes that a 64-bit-aligned member changed the ARM calling
# convention in GCC 7; the whole build uses one compiler, so it never matters.
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard -Wno-psabi")

# The cross compiler's own root, and the machine's root for the target's
# Debian multiarch packages (/usr/lib/arm-linux-gnueabihf) and for headers
# that are the same for every architecture.
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVI_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${KORVI_ARMHF_TRIPLE} /)
# Debian's armhf packages of libraries whose -dev packages cannot be installed
# beside the machine's own (Mono; OpenSSL, libpng and their versions) are
# unpacked into one folder by the cross-build script; it is searched first,
# and its multiarch header folder is a standard one, as for a native compiler.
set(KORVI_ARMHF_PACKAGES_ROOT "" CACHE PATH "Root of the unpacked armhf Debian packages")
if(KORVI_ARMHF_PACKAGES_ROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KORVI_ARMHF_PACKAGES_ROOT})
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${KORVI_ARMHF_PACKAGES_ROOT}/usr/include/${KORVI_ARMHF_TRIPLE})
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${KORVI_ARMHF_PACKAGES_ROOT}/usr/include/${KORVI_ARMHF_TRIPLE})
  set(korvi_armhf_library_path ":${KORVI_ARMHF_PACKAGES_ROOT}/usr/lib/${KORVI_ARMHF_TRIPLE}:${KORVI_ARMHF_PACKAGES_ROOT}/lib/${KORVI_ARMHF_TRIPLE}")
endif()
# pkg-config answers for the target's packages only (not the host's .pc files):
# the unpacked ones first; their libraries are found under the same root.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${KORVI_ARMHF_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
if(KORVI_ARMHF_PACKAGES_ROOT)
  set(ENV{PKG_CONFIG_LIBDIR} "${KORVI_ARMHF_PACKAGES_ROOT}/usr/lib/${KORVI_ARMHF_TRIPLE}/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KORVI_QEMU_ARM qemu-arm REQUIRED)
# The target's C and C++ libraries come from the cross compiler's root, as
# linked. LD_LIBRARY_PATH keeps the emulated loader there: once multiarch
# armhf packages are installed, /lib/arm-linux-gnueabihf also holds a C library
# of another build, which would be found first and does not fit this loader.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVI_QEMU_ARM} -L /usr/${KORVI_ARMHF_TRIPLE} -E LD_LIBRARY_PATH=/lib${korvi_armhf_library_path})
