// LZMA blocks (5 property bytes, then the stream) from archives,
// decompressed whole and streamed (see DecompressorFuzzing.h for the input
// layout).
#include "fuzz/DecompressorFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzDecompressor(kCompressionLzma, data, size);
}
