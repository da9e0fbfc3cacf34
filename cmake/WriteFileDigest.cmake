# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<macro> -P WriteFileDigest.cmake
# Writes a header defining NAME as the SHA-1 of INPUT in lowercase hex; the
# header is only touched when the digest changed.
file(SHA1 ${INPUT} digest)
set(text "// Generated at build time: the digest of ${INPUT}.\n#pragma once\n#define ${NAME} \"${digest}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
