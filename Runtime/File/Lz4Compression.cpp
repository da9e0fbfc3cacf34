/*
 * Runs LZ4's one-shot block functions behind the compressor interfaces. Sizes go through
 * ValidateBufferSize before they are narrowed to the int that LZ4 takes, and a result of zero or
 * less becomes false. On success the real output size replaces the capacity in destinationSize.
 * Nothing is kept between calls.
 */
#include "Runtime/File/Lz4Compression.h"

#include <lz4.h>

size_t Lz4Compressor::CalculateCompressedBufferSize(size_t sourceSize) const
{
    if (!ValidateBufferSize(sourceSize))
        return 0;
    int bound = LZ4_compressBound(static_cast<int>(sourceSize));
    // 0 is the refusal value, both for a size that fails validation and for one LZ4 gives no bound
    // for.
    return bound > 0 ? static_cast<size_t>(bound) : 0;
}

bool Lz4Compressor::CompressMemory(const void* source, size_t sourceSize, void* destination, size_t* destinationSize, CompressionLevel) const
{
    if (!ValidateBufferSize(sourceSize) || !ValidateBufferSize(*destinationSize))
        return false;
    int written = LZ4_compress_default(static_cast<const char*>(source), static_cast<char*>(destination),
                                       static_cast<int>(sourceSize), static_cast<int>(*destinationSize));
    // LZ4 returns 0 when the output does not fit; destinationSize then still holds the capacity.
    if (written <= 0)
        return false;
    *destinationSize = static_cast<size_t>(written);
    return true;
}

bool Lz4Compressor::CompressStreamInit(void**, CompressionLevel) const { return false; }
void Lz4Compressor::CompressStreamDeinit(void*) const {}
bool Lz4Compressor::CompressStream(void*, const void*, size_t*, void*, size_t*, bool) const { return false; }

bool Lz4Decompressor::DecompressMemory(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) const
{
    if (!ValidateBufferSize(*sourceSize) || !ValidateBufferSize(*destinationSize))
        return false;
    int produced = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(destination),
                                       static_cast<int>(*sourceSize), static_cast<int>(*destinationSize));
    // Negative means malformed input or too small a destination; a block that decodes to zero
    // bytes is refused as well.
    if (produced <= 0)
        return false;
    *destinationSize = static_cast<size_t>(produced);
    return true;
}

bool Lz4Decompressor::DecompressStreamInit(void**) const { return false; }
void Lz4Decompressor::DecompressStreamDeinit(void*) const {}
bool Lz4Decompressor::DecompressStream(void*, const void*, size_t*, void*, size_t*, bool) const { return false; }
