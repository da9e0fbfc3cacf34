// The blob writer and the offset pointers that read a blob in place: a
// structure graph shaped by the input (a chain of up to four nodes, each
// with an odd-sized byte array, a pointer to a single byte and an array of
// leaves) is written as a blob, copied to an exact-size block elsewhere and
// walked there through its offset pointers. Every pointer must land inside
// the blob and find the source's values, with and without de-duplication.
// The first byte also asks for a byte-swapped and a 64-bit-layout write,
// which are only checked for staying inside their arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include "Runtime/Serialize/Blobification/BlobWrite.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    struct FuzzLeaf
    {
        DECLARE_SERIALIZE(FuzzLeaf)
        uint8_t tag;
        int32_t value;
    };
    template<class T> void FuzzLeaf::Transfer(T& transfer)
    {
        transfer.Transfer(tag, "tag");
        transfer.Transfer(value, "value");
    }

    struct FuzzNode
    {
        DECLARE_SERIALIZE(FuzzNode)
        uint8_t flag;
        uint32_t byteCount;
        OffsetPtr<uint8_t> bytes;
        OffsetPtr<uint8_t> single;
        uint32_t leafCount;
        OffsetPtr<FuzzLeaf> leaves;
        OffsetPtr<FuzzNode> next;
    };
    template<class T> void FuzzNode::Transfer(T& transfer)
    {
        transfer.Transfer(flag, "flag");
        transfer.Transfer(byteCount, "byteCount");
        OffsetPtrArrayTransfer<uint8_t> byteArray(bytes, byteCount);
        transfer.Transfer(byteArray, "bytes");
        transfer.Transfer(single, "single");
        transfer.Transfer(leafCount, "leafCount");
        OffsetPtrArrayTransfer<FuzzLeaf> leafArray(leaves, leafCount);
        transfer.Transfer(leafArray, "leaves");
        transfer.Transfer(next, "next");
    }
    // The blob layout (values wider than a byte at multiples of 4) is the
    // in-memory layout of these records, so the blob can be used in place.
    static_assert(sizeof(FuzzLeaf) == 8 && sizeof(FuzzNode) == 28, "records match their blob form");

    // The source graph lives in one block, so that its offset pointers all fit.
    // (Large enough for the biggest graph the input can describe.)
    class Arena
    {
    public:
        void* Take(size_t size)
        {
            m_Used = (m_Used + 15) & ~size_t(15);
            if (m_Used + size > sizeof(m_Bytes))
                __builtin_trap();
            void* p = m_Bytes + m_Used;
            m_Used += size;
            return p;
        }
    private:
        alignas(16) uint8_t m_Bytes[16384];
        size_t m_Used = 0;
    };

    class Input
    {
    public:
        Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size), m_At(0) {}
        uint8_t Next() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    private:
        const uint8_t* m_Data;
        size_t m_Size;
        size_t m_At;
    };

    FuzzNode* MakeGraph(Arena& arena, Input& input)
    {
        const int nodeCount = 1 + input.Next() % 4;
        FuzzNode* head = nullptr;
        FuzzNode* last = nullptr;
        for (int n = 0; n < nodeCount; n++)
        {
            FuzzNode* node = new (arena.Take(sizeof(FuzzNode))) FuzzNode();
            node->flag = input.Next();
            node->byteCount = input.Next() % 16;
            if (node->byteCount > 0)
            {
                uint8_t* bytes = static_cast<uint8_t*>(arena.Take(node->byteCount));
                for (uint32_t i = 0; i < node->byteCount; i++)
                    bytes[i] = input.Next();
                node->bytes.Set(bytes);
            }
            if (node->flag & 1)
            {
                uint8_t* single = static_cast<uint8_t*>(arena.Take(1));
                *single = input.Next();
                node->single.Set(single);
            }
            node->leafCount = input.Next() % 8;
            if (node->leafCount > 0)
            {
                FuzzLeaf* leaves = static_cast<FuzzLeaf*>(arena.Take(node->leafCount * sizeof(FuzzLeaf)));
                for (uint32_t i = 0; i < node->leafCount; i++)
                {
                    leaves[i].tag = input.Next();
                    leaves[i].value = static_cast<int32_t>(input.Next() | input.Next() << 8 | input.Next() << 24);
                }
                node->leaves.Set(leaves);
            }
            if (last != nullptr)
                last->next.Set(node);
            else
                head = node;
            last = node;
        }
        return head;
    }

    class BlobView
    {
    public:
        BlobView(const uint8_t* begin, size_t size) : m_Begin(begin), m_End(begin + size) {}
        template<class T>
        const T* Inside(const T* p, size_t count) const
        {
            const uint8_t* at = reinterpret_cast<const uint8_t*>(p);
            if (p == nullptr || at < m_Begin || at > m_End || static_cast<size_t>(m_End - at) < count * sizeof(T))
                __builtin_trap();
            return p;
        }
    private:
        const uint8_t* m_Begin;
        const uint8_t* m_End;
    };

    void Compare(const BlobView& view, const FuzzNode* blob, const FuzzNode* source)
    {
        for (; source != nullptr; source = source->next.Get())
        {
            view.Inside(blob, 1);
            if (blob->flag != source->flag || blob->byteCount != source->byteCount || blob->leafCount != source->leafCount)
                __builtin_trap();
            if (source->byteCount > 0 && memcmp(view.Inside(blob->bytes.Get(), source->byteCount), source->bytes.Get(), source->byteCount) != 0)
                __builtin_trap();
            if (source->single.IsNull() != blob->single.IsNull())
                __builtin_trap();
            if (!source->single.IsNull() && *view.Inside(blob->single.Get(), 1) != *source->single)
                __builtin_trap();
            const FuzzLeaf* leaves = source->leafCount > 0 ? view.Inside(blob->leaves.Get(), source->leafCount) : nullptr;
            for (uint32_t i = 0; i < source->leafCount; i++)
                if (leaves[i].tag != source->leaves[i].tag || leaves[i].value != source->leaves[i].value)
                    __builtin_trap();
            if (source->next.IsNull() != blob->next.IsNull())
                __builtin_trap();
            blob = source->next.IsNull() ? nullptr : blob->next.Get();
        }
    }

    void WriteAndWalk(FuzzNode& head, bool reduceCopy)
    {
        BlobWrite::container_type bytes(kMemTempAlloc);
        BlobWrite writer(bytes, 0, -2);
        writer.SetReduceCopy(reduceCopy);
        writer.Transfer(head, "Base");
        // Elsewhere, in a block of exactly the blob's size.
        void* copy = nullptr;
        if (posix_memalign(&copy, 16, bytes.size() > 0 ? bytes.size() : 1) != 0)
            return;
        memcpy(copy, bytes.data(), bytes.size());
        Compare(BlobView(static_cast<const uint8_t*>(copy), bytes.size()), static_cast<const FuzzNode*>(copy), &head);
        free(copy);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 1)
        return 0;
    Arena arena;
    Input input(data + 1, size - 1);
    FuzzNode* head = MakeGraph(arena, input);
    WriteAndWalk(*head, false);
    WriteAndWalk(*head, true);
    if (data[0] & 1)
    {
        BlobWrite::container_type swapped(kMemTempAlloc);
        BlobWrite(swapped, kTransferSwapEndianness, -2).Transfer(*head, "Base");
    }
    if (data[0] & 2)
    {
        BlobWrite::container_type wide(kMemTempAlloc);
        BlobWrite(wide, 0, 19).Transfer(*head, "Base");
    }
    return 0;
}
