#pragma once
// The compression front end: block codecs chosen by CompressionType, as the
// archive reader and writer use them. Codec objects hold no state of their own
// (a stream's state belongs to the caller), so one codec may serve several
// threads with separate states.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"

// Stored in archives: the values are part of the format.
enum CompressionType
{
    kCompressionNone = 0,
    kCompressionLzma = 1,
    kCompressionLz4 = 2,
    // High-compression LZ4 blocks: the same block format, read by the LZ4 decompressor.
    kCompressionLz4HC = 3,
    kCompressionCount
};

enum CompressionLevel
{
    kCompressionLevelNone = 0,
    kCompressionLevelFastest = 1,
    kCompressionLevelFast = 2,
    kCompressionLevelNormal = 3,
    kCompressionLevelHigh = 4,
    kCompressionLevelMaximum = 5
};

// Block sizes handed to a codec are limited to what a signed 32-bit count can
// carry, whatever the host's size_t.
enum { kMaxCompressionBufferSize = 0x7FFFFFFE };
inline bool ValidateBufferSize(size_t size) { return size <= kMaxCompressionBufferSize; }

class ICompressor
{
public:
    virtual ~ICompressor() {}
    virtual CompressionType GetType() const = 0;
    // The destination capacity that always suffices; 0 for a source too large.
    virtual size_t CalculateCompressedBufferSize(size_t sourceSize) const = 0;
    // destinationSize: capacity in, bytes written out.
    virtual bool CompressMemory(const void* source, size_t sourceSize, void* destination, size_t* destinationSize, CompressionLevel level) const = 0;
    virtual bool CompressStreamInit(void** state, CompressionLevel level) const = 0;
    virtual void CompressStreamDeinit(void* state) const = 0;
    // Sizes: available in, used out.
    virtual bool CompressStream(void* state, const void* source, size_t* sourceSize, void* destination, size_t* destinationSize, bool finish) const = 0;
};

class IDecompressor
{
public:
    virtual ~IDecompressor() {}
    virtual CompressionType GetType() const = 0;
    // Sizes: available in, used out. True only for a complete, valid block.
    virtual bool DecompressMemory(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) const = 0;
    // Makes a new state (*state null) or resets an existing one.
    virtual bool DecompressStreamInit(void** state) const = 0;
    // The same for a stream known to decode to outputSize bytes, which lets a
    // decoder size its working memory by the stream instead of its header.
    virtual bool DecompressStreamInitSized(void** state, uint64_t outputSize) const { (void)outputSize; return DecompressStreamInit(state); }
    virtual void DecompressStreamDeinit(void* state) const = 0;
    // Sizes: available in, used out; may be called with input in any pieces.
    virtual bool DecompressStream(void* state, const void* source, size_t* sourceSize, void* destination, size_t* destinationSize, bool finish) const = 0;
};

// Null for a type without a compressor (only LZ4 compresses here). The caller
// deletes the codec with KORVI_DELETE under the same label.
ICompressor* CreateCompressor(CompressionType type, const MemLabelId& label);
IDecompressor* CreateDecompressor(CompressionType type, const MemLabelId& label);
