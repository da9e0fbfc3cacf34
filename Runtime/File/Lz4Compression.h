/*
 * Declares the LZ4 pair for whole blocks in memory. A compressing caller sizes its buffer with
 * CalculateCompressedBufferSize, passes that capacity in destinationSize and gets the written size
 * back there. An LZ4 block records neither of its sizes, so the caller must keep the compressed
 * size and provide a large enough destination for decoding.
 */
#pragma once
// LZ4 block codecs (no streaming: the stream calls refuse).
#include "Runtime/File/Compression.h"

class Lz4Compressor : public ICompressor
{
public:
    CompressionType GetType() const override { return kCompressionLz4; }
    size_t CalculateCompressedBufferSize(size_t sourceSize) const override;
    // The level is ignored.
    bool CompressMemory(const void* source, size_t sourceSize, void* destination, size_t* destinationSize, CompressionLevel level) const override;
    // Returns false without touching state, so there is nothing to release afterwards.
    bool CompressStreamInit(void** state, CompressionLevel level) const override;
    void CompressStreamDeinit(void* state) const override;
    bool CompressStream(void* state, const void* source, size_t* sourceSize, void* destination, size_t* destinationSize, bool finish) const override;
};

class Lz4Decompressor : public IDecompressor
{
public:
    CompressionType GetType() const override { return kCompressionLz4; }
    // The source size is left as given.
    bool DecompressMemory(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) const override;
    bool DecompressStreamInit(void** state) const override;
    void DecompressStreamDeinit(void* state) const override;
    bool DecompressStream(void* state, const void* source, size_t* sourceSize, void* destination, size_t* destinationSize, bool finish) const override;
};
