#pragma once
// Shared by the fuzz targets that read a stored object into a live one: the
// object's own type tree (made once, from a fresh object of the class), and
// a read of bytes through the streamed reader (either byte order) or the
// safe reader against that tree.
#include <cstdint>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"

template<class T>
T* NewFuzzObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

template<class T>
const TypeTree& FuzzObjectTree()
{
    static TypeTree* s_Tree = nullptr;
    if (s_Tree == nullptr)
    {
        s_Tree = new TypeTree(kMemTypeTree);
        T* object = NewFuzzObject<T>();
        ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
        object->VirtualRedirectTransfer(proxy);
        DestroySingleObject(object);
    }
    return *s_Tree;
}

template<bool kSwap>
void FuzzReadStreamed(Object& object, dynamic_array<uint8_t>& bytes)
{
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<kSwap> reader;
    CachedReader& cache = reader.Init(kSwap ? kTransferSwapEndianness : 0);
    cache.InitRead(cacher, 0, bytes.size());
    object.VirtualRedirectTransfer(reader);
    cache.End();
}

// The safe reader with tree when safe is set, else the streamed reader.
inline void FuzzReadObject(Object& object, dynamic_array<uint8_t>& bytes, const TypeTree& tree, bool safe, bool swap)
{
    if (safe)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        object.VirtualRedirectTransfer(reader);
        cache.End();
    }
    else if (swap)
        FuzzReadStreamed<true>(object, bytes);
    else
        FuzzReadStreamed<false>(object, bytes);
}

// An input that carries its own type tree on request: the first byte is the
// mode (bit 0: the other byte order; bit 7: a stored tree follows it and is
// read instead of the given one), the rest the object's bytes. Read fails
// when the stored tree does not read.
struct FuzzTreeInput
{
    uint8_t mode = 0;
    bool swap = false;
    const TypeTree* tree = nullptr;
    TypeTree own{kMemTempAlloc};
    dynamic_array<uint8_t> bytes{kMemTempAlloc};

    bool Read(const uint8_t* data, size_t size, const TypeTree& given)
    {
        if (size < 1)
            return false;
        mode = data[0];
        swap = (mode & 1) != 0;
        const uint8_t* cursor = data + 1;
        const uint8_t* end = data + size;
        tree = &given;
        if (mode & 0x80)
        {
            if (!own.BlobRead(cursor, end, 17, swap))
                return false;
            tree = &own;
        }
        bytes.assign(cursor, end);
        return true;
    }
    // Bit 1 asks for the safe reader; a tree of the input's own needs it.
    bool Safe() const { return (mode & 2) != 0 || (mode & 0x80) != 0; }
};
