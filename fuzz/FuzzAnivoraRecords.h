#pragma once
// Reading an animation-core record in a fuzz target: through the streamed
// reader in either byte order, or through the type-checked reader against
// the record's own type tree (whose root version can be set to an older
// one), with the core allocator as the transfers' user data.
#include <cstddef>
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TypeTree.h"

namespace fuzz_anivora
{
    // The first byte of an input: the record (bits 0-2), the type-checked
    // reader (bit 3) and the swapped byte order (bit 4); the rest are the
    // record's bytes.
    struct RecordInput
    {
        int record = 0;
        bool typed = false;
        bool swap = false;
        dynamic_array<uint8_t> bytes{kMemTempAlloc};
    };

    // False for an empty input.
    inline bool DecodeRecordInput(const uint8_t* data, size_t size, RecordInput& input)
    {
        if (size < 1)
            return false;
        input.record = data[0] & 7;
        input.typed = (data[0] & 8) != 0;
        input.swap = (data[0] & 16) != 0;
        input.bytes.assign(data + 1, data + size);
        return true;
    }

    template<bool kSwap, class T>
    void ReadStreamed(T& value, MemoryCacheReader& cacher, size_t size, anivora::memory::Allocator& allocator)
    {
        StreamedBinaryRead<kSwap> reader;
        reader.SetAllocator(&allocator);
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, size);
        reader.Transfer(value, "Base");
        cache.End();
    }

    // version: the type tree root's version, 0 for the record's own.
    template<class T>
    void Read(T& value, dynamic_array<uint8_t>& bytes, bool typed, bool swap, anivora::memory::Allocator& allocator, int version = 0)
    {
        MemoryCacheReader cacher(bytes);
        if (typed)
        {
            T standIn;
            TypeTree tree(kMemTempAlloc);
            ProxyTransfer proxy(tree, 0, nullptr, 0);
            proxy.Transfer(standIn, "Base");
            if (version != 0)
                tree.GetMutableNode(tree.Root()).m_Version = int16_t(version);
            SafeBinaryRead reader;
            reader.SetAllocator(&allocator);
            CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
            cache.InitRead(cacher, 0, bytes.size());
            reader.Transfer(value, "Base");
            cache.End();
        }
        else if (swap)
            ReadStreamed<true>(value, cacher, bytes.size(), allocator);
        else
            ReadStreamed<false>(value, cacher, bytes.size(), allocator);
    }
}
