# The compression front end links LZ4 (Debian liblz4-dev) and the LZMA SDK's C
# sources, which Debian lzma-dev ships in /usr/include/lzma; the SDK becomes a
# small static target of our own (not liblzma, whose API differs). The
# foundation's file system reads archives through it, so the foundation-only
# cross build has it too (the armhf liblz4 and the SDK's plain C sources).
set(korvi_lzma_sdk_dir /usr/include/lzma)
if(NOT EXISTS ${korvi_lzma_sdk_dir}/LzmaDec.c)
  message(FATAL_ERROR "LZMA SDK sources not found in ${korvi_lzma_sdk_dir} (install lzma-dev)")
endif()
add_library(KorviLzmaSdk STATIC
  ${korvi_lzma_sdk_dir}/LzmaDec.c ${korvi_lzma_sdk_dir}/LzmaEnc.c ${korvi_lzma_sdk_dir}/LzFind.c)
# Single-threaded encoder (no LzFindMt); the SDK's own code is not ours to
# warn about.
target_compile_definitions(KorviLzmaSdk PUBLIC _7ZIP_ST)
target_compile_options(KorviLzmaSdk PRIVATE -w)

if(CMAKE_CROSSCOMPILING)
  # Debian's cross linker finds the target's multiarch liblz4 itself.
  set(KORVI_LZ4_LIBRARY lz4)
else()
  find_library(KORVI_LZ4_LIBRARY lz4 REQUIRED)
endif()
korvi_add_area(NAME Foundation LIBS KorviLzmaSdk ${KORVI_LZ4_LIBRARY})
