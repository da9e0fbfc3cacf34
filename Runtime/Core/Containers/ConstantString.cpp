/*
 * Implements a string value that holds one pointer: null, the empty literal, the common buffer or
 * the text of a counted heap block. Assigning a text looks it up in the common table first and
 * allocates only on a miss; copying a value adds a share, and cleanup drops it and frees the block
 * with the last one. The address alone tells the kinds apart, so each path that touches the header
 * asks IsHeapCopy first.
 */
#include "Runtime/Core/Containers/ConstantString.h"
#include <cstdint>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/Containers/CommonString.h"

namespace
{
    // The 8 bytes in front of a heap copy's text.
    struct Header
    {
        int32_t referenceCount;
        int32_t labelIdentifier;
    };
    static_assert(sizeof(Header) == 8, "the header in front of the text is 8 bytes");

    inline Header* HeaderOf(const char* text)
    {
        // Only valid for a heap copy; the buffer and the empty literal have no header to step back
        // to.
        return reinterpret_cast<Header*>(const_cast<char*>(text) - sizeof(Header));
    }
}

bool ConstantString::IsHeapCopy(const char* buffer)
{
    return buffer != nullptr && buffer != Korvi::CommonString::gLiteralEmpty && !IsCommonString(buffer);
}

ConstantString::ConstantString() : m_Buffer(Korvi::CommonString::gLiteralEmpty) {}

ConstantString::ConstantString(const char* text, const MemLabelId& label) : m_Buffer(nullptr)
{
    assign(text, label);
}

ConstantString::ConstantString(const ConstantString& other) : m_Buffer(nullptr)
{
    assign(other);
}

ConstantString::ConstantString(ConstantString&& other) : m_Buffer(other.m_Buffer)
{
    // The share moves over without touching the count; the null left behind reads as empty.
    other.m_Buffer = nullptr;
}

ConstantString::~ConstantString()
{
    cleanup();
}

void ConstantString::assign(const char* text, const MemLabelId& label)
{
    // The new value is made before the old one is released: text may be this
    // string's own heap copy.
    const size_t length = text && !IsCommonString(text) ? strlen(text) : 0;
    const char* common = text ? GetCommonStringTable().FindCommonString(text, length) : nullptr;
    const char* buffer;
    if (common != nullptr || text == nullptr)
        buffer = common;
    else
    {
        const MemLabelId owner(label.identifier, GetCommonStringTable().GetRootReference());
        // The 9 extra bytes are the header and the terminator: a text of 7 characters takes 16
        // bytes.
        char* block = static_cast<char*>(malloc_internal(length + 9, 16, owner, kAllocateOptionNone, __FILE__, __LINE__));
        if (block == nullptr)
            buffer = Korvi::CommonString::gLiteralEmpty; // reported by the memory manager
        else
        {
            Header* header = reinterpret_cast<Header*>(block);
            header->referenceCount = 1;
            header->labelIdentifier = label.identifier;
            memcpy(block + sizeof(Header), text, length + 1);
            buffer = block + sizeof(Header);
        }
    }
    cleanup();
    m_Buffer = buffer;
}

ConstantString& ConstantString::operator=(const char* text)
{
    assign(text, kMemString);
    return *this;
}

void ConstantString::assign(const ConstantString& other)
{
    if (this == &other)
        return;
    const char* buffer = other.m_Buffer;
    // Relaxed is enough, since the other value's own share keeps the block alive meanwhile.
    if (IsHeapCopy(buffer))
        __atomic_add_fetch(&HeaderOf(buffer)->referenceCount, 1, __ATOMIC_RELAXED);
    cleanup();
    m_Buffer = buffer;
}

ConstantString& ConstantString::operator=(const ConstantString& other)
{
    assign(other);
    return *this;
}

ConstantString& ConstantString::operator=(ConstantString&& other)
{
    if (this != &other)
    {
        cleanup();
        m_Buffer = other.m_Buffer;
        other.m_Buffer = nullptr;
    }
    return *this;
}

void ConstantString::create_empty()
{
    cleanup();
    m_Buffer = Korvi::CommonString::gLiteralEmpty;
}

void ConstantString::cleanup()
{
    if (IsHeapCopy(m_Buffer))
    {
        Header* header = HeaderOf(m_Buffer);
        // Whichever thread drops the last share frees the block; acquire-release ordering makes
        // the other threads' earlier use of it happen before that.
        if (__atomic_sub_fetch(&header->referenceCount, 1, __ATOMIC_ACQ_REL) == 0)
            free_alloc_internal(header, MemLabelId(static_cast<MemLabelIdentifier>(header->labelIdentifier)));
    }
    m_Buffer = nullptr;
}

const char* ConstantString::c_str() const
{
    return m_Buffer ? m_Buffer : Korvi::CommonString::gLiteralEmpty;
}

bool ConstantString::owns_heap_copy() const
{
    return IsHeapCopy(m_Buffer);
}
