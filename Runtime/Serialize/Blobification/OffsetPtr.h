#pragma once
// A pointer stored as the distance from its own location to its target, so
// that a block holding it can be copied anywhere and used in place. The
// offset stays 32-bit on 64-bit hosts: blobs match the 32-bit target. There
// two blocks can lie further apart than 32 bits reach; Set refuses such a
// target (logged, the pointer left null) instead of storing a distance that
// would resolve somewhere else.
#include <cstddef>
#include <cstdint>

// Logs the refused store (one line, with the distance).
void ReportOffsetPtrOutOfRange(int64_t distance);

template<class T>
class OffsetPtr
{
public:
    OffsetPtr() : m_Offset(0) {}
    OffsetPtr(const OffsetPtr&) = delete;  // a copy would point elsewhere
    OffsetPtr& operator=(const OffsetPtr&) = delete;

    bool IsNull() const { return m_Offset == 0; }
    T* Get() const { return m_Offset == 0 ? nullptr : reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + m_Offset); }
    // False (logged, the pointer null) when the distance does not fit.
    bool Set(T* target)
    {
        m_Offset = 0;
        if (target == nullptr)
            return true;
        // Address arithmetic, so that distant blocks are measured, not assumed.
        const uintptr_t difference = reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(this);
        if constexpr (sizeof(uintptr_t) > sizeof(int32_t))
        {
            const int64_t distance = static_cast<int64_t>(difference);
            if (distance < INT32_MIN || distance > INT32_MAX)
            {
                ReportOffsetPtrOutOfRange(distance);
                return false;
            }
        }
        // On a 32-bit host the distance wraps as the address sum does.
        m_Offset = static_cast<int32_t>(difference);
        return true;
    }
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
