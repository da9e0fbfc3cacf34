/*
 * Maps a CompressionType to a new codec allocated under the caller's label; LZ4HC can be
 * decompressed here but not compressed.
 */
#include "Runtime/File/Compression.h"
#include "Runtime/File/Lz4Compression.h"
#include "Runtime/File/LzmaCompression.h"
#include "Runtime/Allocator/MemoryManager.h"

ICompressor* CreateCompressor(CompressionType type, const MemLabelId& label)
{
    if (type == kCompressionLz4)
        return KORVI_NEW(Lz4Compressor, label)();
    return nullptr;
}

IDecompressor* CreateDecompressor(CompressionType type, const MemLabelId& label)
{
    switch (type)
    {
        case kCompressionLzma:
            return KORVI_NEW(LzmaDecompressor, label)();
        case kCompressionLz4:
        case kCompressionLz4HC:
            return KORVI_NEW(Lz4Decompressor, label)();
        // kCompressionNone and values outside the enum also end here, so callers must check for
        // null.
        default:
            return nullptr;
    }
}
