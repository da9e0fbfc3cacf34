#pragma once
// What the particle fuzz targets share: one record read from damaged bytes
// through the streamed reader (either byte order) or the safe reader against
// the record's own tree, whose root may claim an older version.
#include <cstdint>
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"

template<class T>
void ReadParticleFuzzRecord(T& value, dynamic_array<uint8_t>& bytes, bool safe, bool swap, int version = 0)
{
    MemoryCacheReader cacher(bytes);
    if (safe)
    {
        TypeTree tree(kMemTempAlloc);
        T fresh;
        ProxyTransfer proxy(tree, 0, nullptr, 0);
        proxy.Transfer(fresh, "Base");
        if (version > 0)
            tree.GetMutableNode(tree.Root()).m_Version = int16_t(version);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(value, "Base");
        cache.End();
    }
    else if (swap)
    {
        StreamedBinaryRead<true> reader;
        CachedReader& cache = reader.Init(kTransferSwapEndianness);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(value, "Base");
        cache.End();
    }
    else
    {
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(value, "Base");
        cache.End();
    }
}
