#include "Runtime/anivora/CopyBlob.h"
#include <cstring>
#include "Runtime/Serialize/Blobification/BlobWrite.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/Controller.h"

namespace anivora
{
    template<class T>
    T* CopyBlob(const T& source, memory::Allocator& allocator, uint32_t& size)
    {
        BlobWrite::container_type bytes(kMemTempAlloc);
        // The running platform: 4-byte offsets, this host's byte order, no
        // merging of equal runs (two pointers to equal data keep two copies).
        BlobWrite writer(bytes, 0, -2);
        // The writers only read what they are given.
        writer.Transfer(const_cast<T&>(source), "Base");
        if (bytes.size() > UINT32_MAX)
            return nullptr;
        void* block = allocator.Allocate(bytes.size(), 16);
        if (block == nullptr)
            return nullptr;
        memcpy(block, bytes.data(), bytes.size());
        size = static_cast<uint32_t>(bytes.size());
        return static_cast<T*>(block);
    }

    template animation::AvatarConstant* CopyBlob(const animation::AvatarConstant&, memory::Allocator&, uint32_t&);
    template animation::AvatarMemory* CopyBlob(const animation::AvatarMemory&, memory::Allocator&, uint32_t&);
    template animation::ControllerMemory* CopyBlob(const animation::ControllerMemory&, memory::Allocator&, uint32_t&);
}
