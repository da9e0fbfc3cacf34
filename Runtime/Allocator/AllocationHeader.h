#pragma once
// The size header in front of every block of the heap allocators. Directly
// before the returned pointer: the requested size shifted left by one (bit 0
// set when alignment padding precedes the header) and the room for the
// block's allocation-root reference. With padding, the 32-bit word directly
// before the header holds the padding length and the padding reads 0xAA.
#include <cstddef>
#include <cstdint>
#include <cstring>

struct AllocationRootReference;

struct AllocationHeader
{
    size_t m_SizeAndPadFlag;
    AllocationRootReference* m_Root;

    // Bytes a system block needs beyond the request for the header and the
    // worst padding, given a 16-byte aligned system block.
    static constexpr size_t kOverhead = sizeof(size_t) + sizeof(AllocationRootReference*) - 1;

    static size_t PaddingFor(const void* block, size_t alignment)
    {
        const uintptr_t afterHeader = reinterpret_cast<uintptr_t>(block) + sizeof(AllocationHeader);
        return (alignment - (afterHeader & (alignment - 1))) & (alignment - 1);
    }

    // Writes padding and header into block; returns the user pointer.
    static void* Init(void* block, size_t requestedSize, size_t padding)
    {
        char* base = static_cast<char*>(block);
        AllocationHeader* header = reinterpret_cast<AllocationHeader*>(base + padding);
        header->m_SizeAndPadFlag = (requestedSize << 1) | (padding != 0 ? 1 : 0);
        header->m_Root = nullptr;
        if (padding != 0)
        {
            memset(base, 0xAA, padding - sizeof(uint32_t));
            const uint32_t length = static_cast<uint32_t>(padding);
            memcpy(base + padding - sizeof(uint32_t), &length, sizeof(length));
        }
        return header + 1;
    }

    static AllocationHeader* FromUser(const void* pointer)
    {
        return const_cast<AllocationHeader*>(static_cast<const AllocationHeader*>(pointer) - 1);
    }
    size_t GetRequestedSize() const { return m_SizeAndPadFlag >> 1; }
    void SetRequestedSize(size_t size) { m_SizeAndPadFlag = (size << 1) | (m_SizeAndPadFlag & 1); }
    size_t GetPadding() const
    {
        if ((m_SizeAndPadFlag & 1) == 0)
            return 0;
        uint32_t length;
        memcpy(&length, reinterpret_cast<const char*>(this) - sizeof(uint32_t), sizeof(length));
        return length;
    }
    // The start of the system block the header sits in.
    void* GetBlock() const { return const_cast<char*>(reinterpret_cast<const char*>(this)) - GetPadding(); }
};
static_assert(sizeof(AllocationHeader) == 2 * sizeof(void*) && 16 % sizeof(AllocationHeader) == 0,
              "a 16-byte aligned block leaves room for the padding length whenever padding is needed");
