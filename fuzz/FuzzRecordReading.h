#pragma once
// One record read from damaged bytes in a fuzz target, as the loaders read
// it: through the streamed reader in either byte order, or through the
// type-checked reader against the record's own type tree (whose root
// version can be set to an older one). With an allocator, the transfers
// allocate what the record holds from it (the animation core's records).
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TypeTree.h"

namespace fuzz_records
{
    template<bool kSwap, class T>
    void ReadStreamed(T& value, MemoryCacheReader& cacher, size_t size, anivora::memory::Allocator* allocator)
    {
        StreamedBinaryRead<kSwap> reader;
        if (allocator != nullptr)
            reader.SetAllocator(allocator);
        CachedReader& cache = reader.Init(kSwap ? kTransferSwapEndianness : 0);
        cache.InitRead(cacher, 0, size);
        reader.Transfer(value, "Base");
        cache.End();
    }
}

// version: the type tree root's version, 0 for the record's own.
template<class T>
void FuzzReadRecord(T& value, dynamic_array<uint8_t>& bytes, bool typed, bool swap, anivora::memory::Allocator* allocator = nullptr, int version = 0)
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
        if (allocator != nullptr)
            reader.SetAllocator(allocator);
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(value, "Base");
        cache.End();
    }
    else if (swap)
        fuzz_records::ReadStreamed<true>(value, cacher, bytes.size(), allocator);
    else
        fuzz_records::ReadStreamed<false>(value, cacher, bytes.size(), allocator);
}
