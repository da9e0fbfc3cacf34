#pragma once
// The common strings: one constant buffer of the names that type trees use
// most, shared instead of copied. A pointer into the buffer identifies the
// string; its byte offset is part of the stored type-tree format.
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Korvi
{
namespace CommonString
{
    enum { kCommonStringCount = 99 };
    // The zero-terminated strings back to back; BufferEnd is one past the
    // last terminator.
    extern const char BufferBegin[];
    extern const char* const BufferEnd;
    // The engine's empty string literal (not part of the buffer).
    extern const char gLiteralEmpty[];
}
}

// The string hash of the common-string table (32-bit).
struct hash_cstring
{
    uint32_t operator()(const char* text) const;
};

// True for null and for pointers into the common buffer.
bool IsCommonString(const char* text);

class CommonStringTable
{
public:
    enum { kBucketCount = 19 };

    CommonStringTable();

    // The buffer's copy of text: text itself when it is null or already in
    // the buffer; null when text is not a common string.
    const char* FindCommonString(const char* text) const;
    // The same for a text of length characters (its strlen).
    const char* FindCommonString(const char* text, size_t length) const;

    // The allocation root that heap copies of constant strings belong to.
    AllocationRootReference* GetRootReference() const { return m_RootReference; }

    // Start-up and cleanup callbacks (order 0). Initialising twice is harmless.
    static void StaticInitialize(void* userData);
    static void StaticCleanup(void* userData);

private:
    struct Entry
    {
        uint32_t hash;
        const char* text;
    };
    // Lengths from 63 on share the last bit.
    static uint64_t LengthBit(size_t length) { return uint64_t(1) << (length < 63 ? length : 63); }

    AllocationRootReference* m_RootReference;
    dynamic_array<Entry> m_Buckets[kBucketCount];
    // Per first character, the lengths of the common strings that start with it.
    uint64_t m_LengthsByFirstChar[256] = {};
};

// The table; built on first use when start-up has not built it yet.
CommonStringTable& GetCommonStringTable();
