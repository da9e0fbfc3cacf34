// LZ4 blocks from archives, decompressed whole and streamed (see
// DecompressorFuzzing.h for the input layout).
#include "fuzz/DecompressorFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzDecompressor(kCompressionLz4, data, size);
}
