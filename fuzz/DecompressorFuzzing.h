#pragma once
// One decompressor over damaged blocks, whole and streamed: the first four
// bytes choose the destination capacity (bytes 0-1), the input chunk size
// (byte 2) and the output chunk size (byte 3) of the stream; the rest is the
// block. Source, destination and every chunk live in exact-size malloc
// blocks, so that a read or write past any of them is caught. Whatever the
// stream decodes must agree with what the whole-block decode produced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/File/Compression.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    struct MallocBlock
    {
        explicit MallocBlock(size_t size) : data(static_cast<uint8_t*>(malloc(size > 0 ? size : 1))), size(size) {}
        ~MallocBlock() { free(data); }
        MallocBlock(const MallocBlock&) = delete;
        MallocBlock& operator=(const MallocBlock&) = delete;
        uint8_t* data;
        size_t size;
    };

    // Bytes the stream produced, or false when it refused the input at once.
    bool DecompressStreamed(const IDecompressor& codec, const uint8_t* block, size_t blockSize, size_t capacity, size_t inChunk,
                            size_t outChunk, std::vector<uint8_t>& output)
    {
        void* state = nullptr;
        if (!codec.DecompressStreamInit(&state))
            return false;
        size_t consumed = 0;
        MallocBlock out(outChunk);
        // Each round consumes or produces something, or the loop ends.
        for (int round = 0; round < 1 << 16 && output.size() < capacity; round++)
        {
            const size_t available = blockSize - consumed < inChunk ? blockSize - consumed : inChunk;
            MallocBlock in(available);
            if (available > 0)
                memcpy(in.data, block + consumed, available);
            size_t used = available;
            size_t produced = capacity - output.size() < outChunk ? capacity - output.size() : outChunk;
            const size_t room = produced;
            const bool finish = consumed + available == blockSize;
            if (!codec.DecompressStream(state, in.data, &used, out.data, &produced, finish))
                break;
            if (used > available || produced > room)
                __builtin_trap();
            output.insert(output.end(), out.data, out.data + produced);
            consumed += used;
            if (used == 0 && produced == 0)
                break;
        }
        codec.DecompressStreamDeinit(state);
        return true;
    }

    int FuzzDecompressor(CompressionType type, const uint8_t* data, size_t size)
    {
        FuzzQuietLog();
        if (size < 4)
            return 0;
        const size_t capacity = static_cast<size_t>(data[0] | (data[1] << 8)) + 1;
        const size_t inChunk = static_cast<size_t>(data[2]) + 1;
        const size_t outChunk = static_cast<size_t>(data[3]) + 1;
        const size_t blockSize = size - 4;
        MallocBlock block(blockSize);
        if (blockSize > 0)
            memcpy(block.data, data + 4, blockSize);

        IDecompressor* codec = CreateDecompressor(type, kMemFile);
        MallocBlock whole(capacity);
        size_t sourceSize = blockSize;
        size_t wholeSize = capacity;
        const bool wholeRead = codec->DecompressMemory(block.data, &sourceSize, whole.data, &wholeSize);
        if (wholeRead && (sourceSize > blockSize || wholeSize > capacity))
            __builtin_trap();

        std::vector<uint8_t> streamed;
        if (DecompressStreamed(*codec, block.data, blockSize, capacity, inChunk, outChunk, streamed) && wholeRead)
        {
            const size_t common = streamed.size() < wholeSize ? streamed.size() : wholeSize;
            if (common > 0 && memcmp(streamed.data(), whole.data, common) != 0)
                __builtin_trap();
        }
        KORVI_DELETE(codec, kMemFile);
        return 0;
    }
}
