#pragma once
// dynamic_array: the engine's growable array. Its memory carries a label and
// its alignment; it may also wrap memory it does not own (assign_external),
// which it never frees or resizes in place.
//
// Debug builds (no NDEBUG) check every element access: an index past the
// end, or front, back or pop_back on an empty array, prints the index and
// the size and aborts. Release builds do not check.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/Containers/MemoryOwner.h"

namespace dynamic_array_detail
{
    // Growth that cannot be had: the memory manager has reported why, and
    // every caller relies on the room it asked for, so the program ends.
    [[noreturn]] void AllocationFailed(size_t count, size_t elementSize);
    // An element access outside the array (debug builds): a broken caller.
    [[noreturn]] void IndexOutOfRange(size_t index, size_t size);
}

template<typename T, size_t Alignment = alignof(T)>
class dynamic_array
{
    static_assert(Alignment > 0 && (Alignment & (Alignment - 1)) == 0, "alignment is a power of two");
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef size_t size_type;

    // The top bit of the capacity marks memory this array does not own.
    static constexpr size_t kExternalMemoryFlag = size_t(1) << (sizeof(size_t) * 8 - 1);

    dynamic_array() : m_data(nullptr), m_label(SetCurrentMemoryOwner(kMemDynamicArray)), m_size(0), m_capacity(0) {}
    explicit dynamic_array(const MemLabelId& label) : m_data(nullptr), m_label(label), m_size(0), m_capacity(0) {}
    dynamic_array(size_t count, const MemLabelId& label) : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        resize_initialized(count, T());
    }
    dynamic_array(size_t count, const T& value, const MemLabelId& label) : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        resize_initialized(count, value);
    }
    dynamic_array(std::initializer_list<T> values, const MemLabelId& label = SetCurrentMemoryOwner(kMemDynamicArray))
        : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        assign(values.begin(), values.end());
    }
    dynamic_array(const dynamic_array& other) : m_data(nullptr), m_label(other.m_label), m_size(0), m_capacity(0)
    {
        assign(other.begin(), other.end());
    }
    dynamic_array(const dynamic_array& other, const MemLabelId& label) : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        assign(other.begin(), other.end());
    }
    dynamic_array(dynamic_array&& other) : m_data(other.m_data), m_label(other.m_label), m_size(other.m_size), m_capacity(other.m_capacity)
    {
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_capacity = 0;
    }
    ~dynamic_array() { deallocate(); }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    dynamic_array& operator=(dynamic_array&& other)
    {
        if (this != &other)
        {
            deallocate();
            m_data = other.m_data;
            m_label = other.m_label;
            m_size = other.m_size;
            m_capacity = other.m_capacity;
            other.m_data = nullptr;
            other.m_size = 0;
            other.m_capacity = 0;
        }
        return *this;
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_capacity & ~kExternalMemoryFlag; }
    bool owns_data() const { return (m_capacity & kExternalMemoryFlag) == 0; }
    const MemLabelId& get_memory_label() const { return m_label; }
    // Only while the array holds no memory: the label of its next allocation.
    void set_memory_label(const MemLabelId& label) { m_label = label; }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    iterator begin() { return m_data; }
    iterator end() { return m_data + m_size; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }
    T& operator[](size_t i) { check_index(i); return m_data[i]; }
    const T& operator[](size_t i) const { check_index(i); return m_data[i]; }
    T& front() { check_index(0); return m_data[0]; }
    const T& front() const { check_index(0); return m_data[0]; }
    T& back() { check_index(m_size - 1); return m_data[m_size - 1]; }
    const T& back() const { check_index(m_size - 1); return m_data[m_size - 1]; }

    void push_back(const T& value)
    {
        if (m_size == capacity())
        {
            // value may be an element of this array: copy it before growing.
            T copy(value);
            grow(grown_capacity());
            ::new (static_cast<void*>(m_data + m_size)) T(std::move(copy));
        }
        else
            ::new (static_cast<void*>(m_data + m_size)) T(value);
        ++m_size;
    }
    void push_back(T&& value)
    {
        if (m_size == capacity())
        {
            T moved(std::move(value));
            grow(grown_capacity());
            ::new (static_cast<void*>(m_data + m_size)) T(std::move(moved));
        }
        else
            ::new (static_cast<void*>(m_data + m_size)) T(std::move(value));
        ++m_size;
    }
    // Appends a default-constructed element and returns it.
    T& push_back_construct()
    {
        if (m_size == capacity())
            grow(grown_capacity());
        T* element = ::new (static_cast<void*>(m_data + m_size)) T();
        ++m_size;
        return *element;
    }
    template<typename... Args>
    T& emplace_back(Args&&... args)
    {
        if (m_size == capacity())
            grow(grown_capacity());
        T* element = ::new (static_cast<void*>(m_data + m_size)) T(std::forward<Args>(args)...);
        ++m_size;
        return *element;
    }
    void pop_back()
    {
        check_index(m_size - 1);
        --m_size;
        m_data[m_size].~T();
    }

    // Grows to exactly count elements of room (never shrinks).
    void reserve(size_t count)
    {
        if (count > capacity())
            grow(count);
    }

    // New elements take value; with doubleOnGrow the room doubles when that is enough.
    void resize_initialized(size_t count, const T& value = T(), bool doubleOnGrow = false)
    {
        if (count > capacity())
        {
            T copy(value);
            grow(grow_target(count, doubleOnGrow));
            std::uninitialized_fill(m_data + m_size, m_data + count, copy);
        }
        else if (count > m_size)
            std::uninitialized_fill(m_data + m_size, m_data + count, value);
        else
            destroy_range(m_data + count, m_data + m_size);
        m_size = count;
    }

    // New elements are left uninitialised when T needs no construction
    // (otherwise they are value-initialised).
    void resize_uninitialized(size_t count, bool doubleOnGrow = false)
    {
        if (count > capacity())
            grow(grow_target(count, doubleOnGrow));
        if (count > m_size)
        {
            if (!std::is_trivially_default_constructible<T>::value)
                std::uninitialized_value_construct(m_data + m_size, m_data + count);
        }
        else
            destroy_range(m_data + count, m_data + m_size);
        m_size = count;
    }

    // Copies [first, last) into owned memory.
    template<typename InputIt>
    void assign(InputIt first, InputIt last)
    {
        if constexpr (std::is_pointer<InputIt>::value)
        {
            if (m_data != nullptr && first < m_data + m_size && last > m_data)
            {
                // The range lies in this array: build the copy apart first.
                dynamic_array copy(m_label);
                copy.assign(first, last);
                swap(copy);
                return;
            }
        }
        size_t count = static_cast<size_t>(std::distance(first, last));
        clear_elements();
        if (!owns_data())
        {
            m_data = nullptr;
            m_capacity = 0;
        }
        if (count > capacity())
            grow(count);
        std::uninitialized_copy(first, last, m_data);
        m_size = count;
    }

    // Wraps [first, last) without owning it: size and capacity become its length.
    void assign_external(T* first, T* last)
    {
        deallocate();
        m_data = first;
        m_size = static_cast<size_t>(last - first);
        m_capacity = m_size | kExternalMemoryFlag;
    }

    // Frees owned memory; the array is empty without room.
    void clear()
    {
        deallocate();
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    iterator erase(iterator position) { return erase(position, position + 1); }
    iterator erase(iterator first, iterator last)
    {
        size_t index = static_cast<size_t>(first - m_data);
        size_t count = static_cast<size_t>(last - first);
        if (count == 0)
            return first;
        std::move(last, m_data + m_size, first);
        destroy_range(m_data + m_size - count, m_data + m_size);
        m_size -= count;
        return m_data + index;
    }

    iterator insert(iterator position, const T& value) { return insert(position, &value, &value + 1); }
    template<typename InputIt>
    iterator insert(iterator position, InputIt first, InputIt last)
    {
        size_t index = static_cast<size_t>(position - m_data);
        size_t count = static_cast<size_t>(std::distance(first, last));
        if (count == 0)
            return m_data + index;
        // The inserted range may lie in this array: take a copy first.
        dynamic_array copy(kMemTempAlloc);
        copy.assign(first, last);
        if (m_size + count > capacity())
            grow(grow_target(m_size + count, true));
        T* at = m_data + index;
        size_t tail = m_size - index;
        if (tail > 0)
        {
            // Move-construct the elements that land in raw memory, shift the rest.
            size_t raw = tail < count ? tail : count;
            std::uninitialized_move(m_data + m_size - raw, m_data + m_size, m_data + m_size + count - raw);
            std::move_backward(at, m_data + m_size - raw, m_data + m_size);
            destroy_range(at, at + (count < tail ? count : tail));
        }
        std::uninitialized_move(copy.begin(), copy.end(), at);
        m_size += count;
        return at;
    }

    void swap(dynamic_array& other)
    {
        std::swap(m_data, other.m_data);
        std::swap(m_label, other.m_label);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    void check_index(size_t i) const
    {
#if !defined(NDEBUG)
        if (__builtin_expect(i >= m_size, 0))
            dynamic_array_detail::IndexOutOfRange(i, m_size);
#else
        (void)i;
#endif
    }

    size_t grown_capacity() const { return capacity() == 0 ? 1 : capacity() * 2; }
    size_t grow_target(size_t count, bool doubleOnGrow) const
    {
        size_t doubled = capacity() * 2;
        return (doubleOnGrow && count < doubled) ? doubled : count;
    }

    static void destroy_range(T* first, T* last)
    {
        if (!std::is_trivially_destructible<T>::value)
            for (T* p = first; p != last; ++p)
                p->~T();
    }

    void clear_elements()
    {
        if (owns_data())
            destroy_range(m_data, m_data + m_size);
        m_size = 0;
    }

    // Fresh memory for count elements under the array's label and alignment.
    T* allocate(size_t count)
    {
        size_t bytes;
        if (__builtin_mul_overflow(count, sizeof(T), &bytes) || (count & kExternalMemoryFlag) != 0)
            dynamic_array_detail::AllocationFailed(count, sizeof(T));
        void* p = malloc_internal(bytes, Alignment, m_label, kAllocateOptionNone, __FILE__, __LINE__);
        if (p == nullptr)
            dynamic_array_detail::AllocationFailed(count, sizeof(T));
        return static_cast<T*>(p);
    }

    // Frees owned memory after destroying its elements; external memory is left alone.
    void deallocate()
    {
        if (owns_data() && m_data != nullptr)
        {
            destroy_range(m_data, m_data + m_size);
            free_alloc_internal(m_data, m_label);
        }
    }

    // Room for count elements (count above the capacity).
    void grow(size_t count)
    {
        if (!owns_data() || m_data == nullptr)
        {
            // External memory is copied into owned memory and left as it was.
            T* fresh = allocate(count);
            if (m_data != nullptr)
                std::uninitialized_copy(m_data, m_data + m_size, fresh);
            m_data = fresh;
        }
        else if (std::is_trivially_copyable<T>::value)
        {
            size_t bytes;
            if (__builtin_mul_overflow(count, sizeof(T), &bytes) || (count & kExternalMemoryFlag) != 0)
                dynamic_array_detail::AllocationFailed(count, sizeof(T));
            void* p = realloc_internal(m_data, bytes, Alignment, m_label, kAllocateOptionNone, __FILE__, __LINE__);
            if (p == nullptr)
                dynamic_array_detail::AllocationFailed(count, sizeof(T));
            m_data = static_cast<T*>(p);
        }
        else
        {
            // Elements that know their own address move one by one.
            T* fresh = allocate(count);
            std::uninitialized_move(m_data, m_data + m_size, fresh);
            destroy_range(m_data, m_data + m_size);
            free_alloc_internal(m_data, m_label);
            m_data = fresh;
        }
        m_capacity = count;
    }

    T* m_data;
    MemLabelId m_label;
    size_t m_size;
    size_t m_capacity;
};
