#pragma once
// Storage of core::basic_string: short texts live inside the string itself,
// longer ones on the heap under the string's memory label, and a string may
// refer to text it does not own until it is changed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"

namespace core
{
namespace detail
{
    // Growth that cannot be had (the memory manager has already reported why,
    // or the size does not fit the 32-bit capacity): there is no way to keep
    // the string's text consistent, so the program ends.
    [[noreturn]] void StringStorageAllocationFailed(size_t characters);
}

template<typename TChar>
class StringStorageDefault
{
    static_assert(sizeof(TChar) == 1, "the inline buffer is laid out for 8-bit characters");
public:
    typedef TChar value_type;
    typedef size_t size_type;

    // The capacity word doubles as the inline buffer: 3 characters and the terminator.
    enum { kInlineCapacity = sizeof(uint32_t) / sizeof(TChar) - 1 };
    // The capacity is one 32-bit word; heap blocks hold capacity + 1 characters.
    static constexpr size_t kMaxCapacity = 0xFFFFFFFEu;

    explicit StringStorageDefault(const MemLabelId& label) : m_data(m_inline), m_size(0), m_label(label)
    {
        m_capacity = 0;
    }
    ~StringStorageDefault() { release(); }

    StringStorageDefault(const StringStorageDefault&) = delete;
    StringStorageDefault& operator=(const StringStorageDefault&) = delete;

    const TChar* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool is_embedded() const { return m_data == m_inline; }
    bool owns_data() const { return is_embedded() || m_capacity != 0; }
    // Characters that fit without growing (the terminator not counted); 0 for
    // text the string does not own.
    size_t capacity() const { return is_embedded() ? size_t(kInlineCapacity) : size_t(m_capacity); }
    const MemLabelId& get_memory_label() const { return m_label; }
    // Only meaningful while nothing is stored on the heap.
    void set_memory_label(const MemLabelId& label) { m_label = label; }

    // Makes the string hold a copy of text[0, count).
    void assign(const TChar* text, size_t count)
    {
        if (owns_data() && text >= m_data && text <= m_data + m_size)
        {
            // The text is part of this string: move it in place.
            const size_t offset = static_cast<size_t>(text - m_data);
            if (count > m_size - offset)
                count = m_size - offset;
            memmove(m_data, m_data + offset, count * sizeof(TChar));
            set_size(count);
            return;
        }
        if (owns_data() && count <= capacity())
        {
            memcpy(m_data, text, count * sizeof(TChar));
            set_size(count);
            return;
        }
        // New storage of exactly the needed size; the old storage goes only
        // after the copy, since the text may lie in memory this string refers to.
        TChar* old = heap_block();
        const bool embedded = count <= size_t(kInlineCapacity);
        TChar* target = embedded ? m_inline : allocate(count);
        memcpy(target, text, count * sizeof(TChar));
        target[count] = TChar(0);
        m_data = target;
        m_size = count;
        if (!embedded)
            m_capacity = static_cast<uint32_t>(count);
        if (old)
            free_alloc_internal(old, m_label);
    }

    // Refers to text the string does not own; text[count] must be zero. The
    // text is copied into owned storage before the first change.
    void assign_external(const TChar* text, size_t count)
    {
        release();
        m_data = const_cast<TChar*>(text);
        m_size = count;
        m_capacity = 0;
    }

    // Makes room for at least count characters, keeping the text.
    void reserve(size_t count)
    {
        if (!owns_data())
            make_owned(count > m_size ? count : m_size);
        else if (count > capacity())
            grow_to(count);
    }

    // Prepares an edit that leaves needed characters: own the text, and grow
    // to max(twice the capacity, needed) when it does not fit.
    void reserve_for_edit(size_t needed)
    {
        if (!owns_data())
            make_owned(needed > m_size ? needed : m_size);
        else if (needed > capacity())
        {
            size_t doubled = capacity() * 2;
            grow_to(doubled > needed ? doubled : needed);
        }
    }

    TChar* mutable_data() { return m_data; }
    // Sets the length and writes the terminator; the storage must own its text.
    void set_size(size_t count)
    {
        m_size = count;
        m_data[count] = TChar(0);
    }

    void release()
    {
        if (TChar* block = heap_block())
            free_alloc_internal(block, m_label);
        m_data = m_inline;
        m_capacity = 0;
        m_size = 0;
    }

    // Takes over other's text; the labels must name the same allocator.
    void steal(StringStorageDefault& other)
    {
        release();
        if (other.is_embedded())
        {
            m_capacity = other.m_capacity;
            m_data = m_inline;
            m_size = other.m_size;
        }
        else
        {
            m_data = other.m_data;
            m_size = other.m_size;
            m_capacity = other.m_capacity;
        }
        other.m_data = other.m_inline;
        other.m_capacity = 0;
        other.m_size = 0;
    }

private:
    TChar* heap_block() const { return (!is_embedded() && m_capacity != 0) ? m_data : nullptr; }

    TChar* allocate(size_t count)
    {
        if (count > kMaxCapacity)
            detail::StringStorageAllocationFailed(count);
        void* block = malloc_internal((count + 1) * sizeof(TChar), 16, m_label, kAllocateOptionNone, __FILE__, __LINE__);
        if (block == nullptr)
            detail::StringStorageAllocationFailed(count);
        return static_cast<TChar*>(block);
    }

    // Copies the text (not owned) into owned storage of the given capacity.
    void make_owned(size_t count)
    {
        const TChar* text = m_data;
        size_t length = m_size;
        if (count <= size_t(kInlineCapacity))
        {
            memcpy(m_inline, text, length * sizeof(TChar));
            m_data = m_inline;
        }
        else
        {
            TChar* block = allocate(count);
            memcpy(block, text, length * sizeof(TChar));
            m_data = block;
            m_capacity = static_cast<uint32_t>(count);
        }
        set_size(length);
    }

    // Owned storage grows to count characters (count above the capacity).
    void grow_to(size_t count)
    {
        if (is_embedded())
        {
            TChar* block = allocate(count);
            memcpy(block, m_inline, (m_size + 1) * sizeof(TChar));
            m_data = block;
        }
        else
        {
            if (count > kMaxCapacity)
                detail::StringStorageAllocationFailed(count);
            void* block = realloc_internal(m_data, (count + 1) * sizeof(TChar), 16, m_label, kAllocateOptionNone, __FILE__, __LINE__);
            if (block == nullptr)
                detail::StringStorageAllocationFailed(count);
            m_data = static_cast<TChar*>(block);
        }
        m_capacity = static_cast<uint32_t>(count);
    }

    TChar* m_data;
    size_t m_size;
    union
    {
        uint32_t m_capacity;
        TChar m_inline[kInlineCapacity + 1];
    };
    MemLabelId m_label;
};
} // namespace core
