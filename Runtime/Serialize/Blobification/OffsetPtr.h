#pragma once
// A pointer stored as the distance from its own location to its target, so
// that a block holding it can be copied anywhere and used in place. The
// offset stays 32-bit on 64-bit hosts: blobs match the 32-bit target.
#include <cstddef>
#include <cstdint>

template<class T>
class OffsetPtr
{
public:
    OffsetPtr() : m_Offset(0) {}
    OffsetPtr(const OffsetPtr&) = delete;  // a copy would point elsewhere
    OffsetPtr& operator=(const OffsetPtr&) = delete;

    bool IsNull() const { return m_Offset == 0; }
    T* Get() const { return m_Offset == 0 ? nullptr : reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + m_Offset); }
    void Set(T* target) { m_Offset = target == nullptr ? 0 : static_cast<int32_t>(reinterpret_cast<char*>(target) - reinterpret_cast<char*>(this)); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    T& operator[](size_t i) const { return Get()[i]; }
    int32_t GetOffset() const { return m_Offset; }

private:
    int32_t m_Offset;
};
static_assert(sizeof(OffsetPtr<int>) == 4, "offsets are 32-bit as on the target");

// An offset pointer to count elements; the count is a field of its own,
// transferred before this.
template<class T>
struct OffsetPtrArrayTransfer
{
    typedef T value_type;
    OffsetPtrArrayTransfer(OffsetPtr<T>& data, uint32_t& count) : m_Data(data), m_Count(count) {}
    OffsetPtr<T>& m_Data;
    uint32_t& m_Count;
};
