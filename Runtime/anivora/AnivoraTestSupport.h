#pragma once
// Helpers of the animation core's tests: the core's records written and read
// back through the streamed readers (both byte orders) and the type-checked
// reader, with the core allocator as the transfers' user data, and the
// declared type tree as text.
#include <string>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TypeTree.h"

namespace anivora
{
namespace test
{
    // Counts what is live on it, so that tests see every create matched by a destroy.
    struct CountingAllocator : memory::Allocator
    {
        memory::AnivoraAllocator inner{kMemTempAlloc};
        int live = 0;
        using memory::Allocator::Deallocate;
        void* Allocate(size_t size, size_t alignment) override
        {
            void* block = inner.Allocate(size, alignment);
            live += block != nullptr ? 1 : 0;
            return block;
        }
        void Deallocate(void* pointer) override
        {
            live -= pointer != nullptr ? 1 : 0;
            inner.Deallocate(pointer);
        }
    };

    struct StreamedReadResult
    {
        bool failed;
        size_t end;  // bytes consumed
    };

    // Runs read(reader) over bytes with the streamed reader on allocator.
    template<bool kSwap, class Read>
    StreamedReadResult ReadStreamedWith(dynamic_array<uint8_t>& bytes, memory::Allocator& allocator, Read read)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<kSwap> reader;
        reader.SetAllocator(&allocator);
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        read(reader);
        const bool failed = cache.HasFailed();
        return StreamedReadResult{failed, size_t(cache.End())};
    }

    // Reads value from the whole of bytes; true when every byte was read and nothing failed.
    template<bool kSwap, class T>
    bool ReadStreamed(dynamic_array<uint8_t>& bytes, T& value, memory::Allocator& allocator)
    {
        const StreamedReadResult r = ReadStreamedWith<kSwap>(bytes, allocator, [&](StreamedBinaryRead<kSwap>& reader) { reader.Transfer(value, "Base"); });
        return r.end == bytes.size() && !r.failed && allocator.GetRefusedTargets() == 0;
    }

    template<class T>
    void DeclareTree(T& value, TypeTree& tree)
    {
        tree.Reset();
        ProxyTransfer proxy(tree, 0, nullptr, 0);
        proxy.Transfer(value, "Base");
    }

    // Reads value from bytes with the type-checked reader against tree;
    // true when nothing failed and no record was refused its link.
    template<class T>
    bool ReadTypeCheckedBytes(dynamic_array<uint8_t>& bytes, TypeTree& tree, bool swap, T& value, memory::Allocator& allocator)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        reader.SetAllocator(&allocator);
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(value, "Base");
        const bool failed = cache.HasFailed();
        cache.End();
        return !failed && allocator.GetRefusedTargets() == 0;
    }

    // Writes source with its type tree (its root at version, 0 for the
    // record's own) and reads it into value with the type-checked reader.
    template<class T>
    bool ReadTypeChecked(T& source, T& value, memory::Allocator& allocator, int16_t version = 0, bool swap = false)
    {
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(source) : WriteToBytes<false>(source);
        TypeTree tree(kMemTempAlloc);
        DeclareTree(source, tree);
        if (version != 0)
            tree.GetMutableNode(tree.Root()).m_Version = version;
        return ReadTypeCheckedBytes(bytes, tree, swap, value, allocator);
    }

    // One line per node: indentation by level, name and type name.
    template<class T>
    std::string DescribeTree(T& value)
    {
        TypeTree tree(kMemTempAlloc);
        DeclareTree(value, tree);
        std::string text;
        for (size_t i = 0; i < tree.GetNodeCount(); i++)
        {
            const TypeTreeNode& node = tree.GetNode(i);
            text += std::string(node.m_Level * 2, ' ') + tree.GetString(node.m_NameStrOffset) + " " + tree.GetString(node.m_TypeStrOffset) + "\n";
        }
        return text;
    }
}
}
