#pragma once
// LZMA decoding over the LZMA SDK. A block is the 5-byte properties header
// followed by the compressed stream.
#include "Runtime/File/Compression.h"

enum
{
    kLzmaPropertiesSize = 5,
    // Largest dictionary a header may ask the decoder to allocate; a larger
    // header value is lowered to this, so only data that really reaches
    // further back than this fails (as corrupt) instead of allocating
    // whatever the header says.
    kMaxLzmaDictionarySize = 64 << 20
};

class LzmaDecompressor : public IDecompressor
{
public:
    CompressionType GetType() const override { return kCompressionLzma; }
    // Fails on truncated input: the stream must end with its end mark, or
    // fill the destination exactly.
    bool DecompressMemory(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) const override;
    bool DecompressStreamInit(void** state) const override;
    // outputSize (when not 0) caps the dictionary the stream may allocate.
    bool DecompressStreamInitSized(void** state, uint64_t outputSize) const override;
    void DecompressStreamDeinit(void* state) const override;
    bool DecompressStream(void* state, const void* source, size_t* sourceSize, void* destination, size_t* destinationSize, bool finish) const override;
};
