#include "Runtime/File/LzmaCompression.h"
#include "Runtime/Allocator/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <lzma/LzmaDec.h>

namespace
{
    void* LzmaAlloc(void*, size_t size)
    {
        return KORVI_MALLOC_ALIGNED_NULL(kMemFile, size, 16);
    }

    void LzmaFree(void*, void* address)
    {
        KORVI_FREE(kMemFile, address);
    }

    ISzAlloc s_LzmaAllocator = { LzmaAlloc, LzmaFree };

    // The decoder state of one stream. The properties header may arrive
    // in pieces: its bytes are kept until all five are in.
    struct LzmaDecoderState
    {
        CLzmaDec decoder;
        bool initialized;
        Byte header[kLzmaPropertiesSize];
        uint32_t headerBytes;
        // Bytes the whole stream decodes to; 0 when not known.
        uint64_t outputSize;
    };

    // A copy of the header with the dictionary size capped: no back
    // reference reaches further than the stream's whole output (when known)
    // or than kMaxLzmaDictionarySize, so a larger dictionary is never needed.
    void CapProperties(const void* source, Byte properties[kLzmaPropertiesSize], uint64_t outputSize = 0)
    {
        memcpy(properties, source, kLzmaPropertiesSize);
        uint32_t dictionary = static_cast<uint32_t>(properties[1]) | (static_cast<uint32_t>(properties[2]) << 8) |
                              (static_cast<uint32_t>(properties[3]) << 16) | (static_cast<uint32_t>(properties[4]) << 24);
        uint64_t cap = kMaxLzmaDictionarySize;
        // The SDK's own smallest dictionary stays the floor.
        const uint64_t kSmallestDictionary = 1 << 12;
        if (outputSize != 0)
            cap = std::min<uint64_t>(cap, std::max<uint64_t>(outputSize, kSmallestDictionary));
        if (dictionary <= cap)
            return;
        dictionary = static_cast<uint32_t>(cap);
        for (int i = 0; i < 4; i++)
            properties[1 + i] = static_cast<Byte>(dictionary >> (8 * i));
    }
}

bool LzmaDecompressor::DecompressMemory(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) const
{
    if (*sourceSize < kLzmaPropertiesSize)
        return false;
    Byte properties[kLzmaPropertiesSize];
    CapProperties(source, properties);

    SizeT consumed = *sourceSize - kLzmaPropertiesSize;
    SizeT produced = *destinationSize;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SRes result = LzmaDecode(static_cast<Byte*>(destination), &produced, static_cast<const Byte*>(source) + kLzmaPropertiesSize,
                             &consumed, properties, kLzmaPropertiesSize, LZMA_FINISH_ANY, &status, &s_LzmaAllocator);
    if (result != SZ_OK)
        return false;
    // Running out of input before the end mark or a full destination means the
    // block was cut short; its output is not the block's content.
    if (status != LZMA_STATUS_FINISHED_WITH_MARK && produced != *destinationSize)
        return false;
    *sourceSize = consumed + kLzmaPropertiesSize;
    *destinationSize = produced;
    return true;
}

bool LzmaDecompressor::DecompressStreamInit(void** state) const
{
    return DecompressStreamInitSized(state, 0);
}

bool LzmaDecompressor::DecompressStreamInitSized(void** state, uint64_t outputSize) const
{
    LzmaDecoderState* decoderState = static_cast<LzmaDecoderState*>(*state);
    if (decoderState == nullptr)
    {
        decoderState = KORVI_NEW(LzmaDecoderState, kMemFile)();
        LzmaDec_Construct(&decoderState->decoder);
        *state = decoderState;
    }
    else if (decoderState->initialized)
        LzmaDec_Free(&decoderState->decoder, &s_LzmaAllocator);
    decoderState->initialized = false;
    decoderState->headerBytes = 0;
    decoderState->outputSize = outputSize;
    return true;
}

void LzmaDecompressor::DecompressStreamDeinit(void* state) const
{
    LzmaDecoderState* decoderState = static_cast<LzmaDecoderState*>(state);
    if (decoderState == nullptr)
        return;
    if (decoderState->initialized)
        LzmaDec_Free(&decoderState->decoder, &s_LzmaAllocator);
    KORVI_DELETE(decoderState, kMemFile);
}

bool LzmaDecompressor::DecompressStream(void* state, const void* source, size_t* sourceSize, void* destination, size_t* destinationSize, bool finish) const
{
    LzmaDecoderState* decoderState = static_cast<LzmaDecoderState*>(state);
    if (decoderState == nullptr)
        return false;

    const Byte* input = static_cast<const Byte*>(source);
    Byte* output = static_cast<Byte*>(destination);
    size_t consumed = 0;
    size_t produced = 0;

    if (!decoderState->initialized)
    {
        // Fewer header bytes than five so far is "more input needed", not
        // damage: where a stream starts relative to the pieces its source
        // arrives in is chance.
        const size_t take = std::min<size_t>(*sourceSize, kLzmaPropertiesSize - decoderState->headerBytes);
        if (take != 0)
            memcpy(decoderState->header + decoderState->headerBytes, input, take);
        decoderState->headerBytes += static_cast<uint32_t>(take);
        consumed = take;
        if (decoderState->headerBytes < kLzmaPropertiesSize)
        {
            if (finish)
                return false;
            *sourceSize = consumed;
            *destinationSize = 0;
            return true;
        }
        Byte properties[kLzmaPropertiesSize];
        CapProperties(decoderState->header, properties, decoderState->outputSize);
        if (LzmaDec_Allocate(&decoderState->decoder, properties, kLzmaPropertiesSize, &s_LzmaAllocator) != SZ_OK)
            return false;
        LzmaDec_Init(&decoderState->decoder);
        decoderState->initialized = true;
    }

    while (produced < *destinationSize)
    {
        SizeT outLength = *destinationSize - produced;
        SizeT inLength = *sourceSize - consumed;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        SRes result = LzmaDec_DecodeToBuf(&decoderState->decoder, output + produced, &outLength, input + consumed, &inLength,
                                          finish ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
        if (result != SZ_OK)
            return false;
        produced += outLength;
        consumed += inLength;
        if (status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_NEEDS_MORE_INPUT)
            break;
        if (inLength == 0 && outLength == 0)
            break;
    }
    *sourceSize = consumed;
    *destinationSize = produced;
    return true;
}
