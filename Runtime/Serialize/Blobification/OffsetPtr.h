#pragma once
// A pointer stored as the distance from its own location to its target, so
// that a block holding it can be copied anywhere and used in place. The
// offset stays 32-bit on 64-bit hosts: blobs match the 32-bit target. There
// two blocks can lie further apart than 32 bits reach; Set refuses such a
// target (logged, the pointer left null) instead of storing a distance that
// would resolve somewhere else.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/BlobTransferTraits.h"
#include "Runtime/Serialize/SerializeTraits.h"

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

// An offset pointer to count elements; the count is a field of its own.
// Transfers see it as an array ("vector" holding "Array" of "data"): reading
// resizes it once to the stored count, allocating the elements from the
// allocator it was given (the transfer's, see TransferOffsetPtr), each
// default-constructed; count 0 leaves the offset 0. When the new block lies
// out of the offset's reach the array stays empty and the allocator records
// the refusal, so that the owner refuses the whole load. Resizing is meant
// for empty arrays: the old block is freed, not its elements' own arrays.
template<class T>
struct OffsetPtrArrayTransfer
{
    typedef T value_type;
    typedef T* iterator;
    OffsetPtrArrayTransfer(OffsetPtr<T>& data, uint32_t& count, anivora::memory::Allocator* allocator = nullptr)
        : m_Data(data), m_Count(count), m_Allocator(allocator) {}
    T* begin() const { return m_Data.Get(); }
    T* end() const { return m_Data.Get() + (m_Data.IsNull() ? 0 : m_Count); }
    T* data() const { return m_Data.Get(); }
    size_t size() const { return m_Data.IsNull() ? 0 : m_Count; }
    bool empty() const { return size() == 0; }
    void resize(size_t count) { Resize(count, true); }
    // For a read that overwrites every byte of the elements at once: the
    // same allocation, the elements left unconstructed (plain records).
    void resize_for_overwrite(size_t count) { Resize(count, false); }
    void Resize(size_t count, bool construct)
    {
        if (count == size())
            return;
        if (m_Allocator == nullptr)
            return;  // nothing to allocate from: the size stays, the reader reports it
        if (!m_Data.IsNull())
        {
            for (size_t i = 0; i < m_Count; i++)
                m_Data.Get()[i].~T();
            m_Allocator->Deallocate(m_Data);
        }
        m_Count = 0;
        if (count == 0 || count > UINT32_MAX || count > SIZE_MAX / sizeof(T))
            return;
        void* memory = m_Allocator->Allocate(sizeof(T) * count, alignof(T));
        if (memory == nullptr)
            return;
        if (!m_Data.Set(static_cast<T*>(memory)))
        {
            m_Allocator->Deallocate(memory);
            m_Allocator->NoteRefusedTarget();
            return;
        }
        T* elements = static_cast<T*>(memory);
        if (construct)
            for (size_t i = 0; i < count; i++)
                new (elements + i) T();
        m_Count = static_cast<uint32_t>(count);
    }

    OffsetPtr<T>& m_Data;
    uint32_t& m_Count;
    anivora::memory::Allocator* m_Allocator;
};

template<class T>
struct SerializeTraits<OffsetPtrArrayTransfer<T> > : SerializeTraitsArray<OffsetPtrArrayTransfer<T>, true>
{
    // One allocation from the blob's allocator: growing would move elements
    // whose own offset pointers would then point elsewhere.
    enum { kResizesOnce = 1 };
    static void ResizeSTLStyleArray(OffsetPtrArrayTransfer<T>& data, int count, const MemLabelId&)
    {
        data.resize(count < 0 ? 0 : static_cast<size_t>(count));
    }
    static void ResizeForOverwrite(OffsetPtrArrayTransfer<T>& data, int count)
    {
        static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value, "a plain record");
        data.resize_for_overwrite(count < 0 ? 0 : static_cast<size_t>(count));
    }
    static T* GetData(OffsetPtrArrayTransfer<T>& data) { return data.data(); }
};

// Transfers count elements behind data as an array named name, allocating
// from the transfer's allocator when reading. In a blob the count is a
// field of its own, written just before the pointer (where the records
// declare it); stored forms keep only the array's own size.
template<class T, class TransferFunction>
void TransferOffsetPtr(OffsetPtr<T>& data, uint32_t& count, const char* name, TransferFunction& transfer, int metaFlags = 0)
{
    if constexpr (IsBlobTransfer<TransferFunction>::value)
        transfer.Transfer(count, "count");
    OffsetPtrArrayTransfer<T> array(data, count, transfer.GetAllocator());
    transfer.Transfer(array, name, metaFlags);
}

// An array whose count is another array's (written once, with that one).
template<class T, class TransferFunction>
void TransferOffsetPtrSharingCount(OffsetPtr<T>& data, uint32_t& count, const char* name, TransferFunction& transfer, int metaFlags = 0)
{
    OffsetPtrArrayTransfer<T> array(data, count, transfer.GetAllocator());
    transfer.Transfer(array, name, metaFlags);
}

// An offset pointer to one record, seen by transfers as "OffsetPtr" with the
// record as its one child "data"; the stored form has no null marker, a
// whole record always follows. Reading a null pointer first links a default
// record allocated from the transfer's allocator (with the given
// alignment); when none can be had or linked the record is read into a
// temporary and dropped, the refusal recorded on the allocator. Writing
// never changes the source: a null pointer is written as a default record
// that is not linked in.
template<class T>
struct OffsetPtrRecordTransfer
{
    OffsetPtr<T>& m_Pointer;
    size_t m_Alignment;
};

// Links a default record from allocator to the null pointer, as a read
// does before reading into it: the record, or null (nothing linked, a
// refused link recorded on the allocator) when none can be had or linked.
template<class T>
T* LinkDefaultRecord(OffsetPtr<T>& pointer, size_t alignment, anivora::memory::Allocator* allocator)
{
    if (allocator == nullptr)
        return nullptr;
    T* record = allocator->template Construct<T>(alignment);
    if (record == nullptr)
        return nullptr;
    if (pointer.Set(record))
        return record;
    record->~T();
    allocator->Deallocate(static_cast<void*>(record));
    allocator->NoteRefusedTarget();
    return nullptr;
}

// A record type may read itself, from a transfer it knows, into a record
// it allocates and links to the null pointer (a stored form it can decode
// in one pass, with the records of the record-by-record read at the same
// addresses): an overload found by argument-dependent lookup returning
// true. This one declines.
template<class T, class TransferFunction>
bool ReadRecordInOnePass(OffsetPtr<T>&, size_t, TransferFunction&)
{
    return false;
}

template<class T>
struct SerializeTraits<OffsetPtrRecordTransfer<T> >
{
    typedef OffsetPtrRecordTransfer<T> value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = SerializeTraits<T>::kMinimumByteSize };
    static const char* GetTypeString(const void* = nullptr) { return "OffsetPtr"; }
    static bool MightContainPPtr() { return SerializeTraits<T>::MightContainPPtr(); }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        if (!data.m_Pointer.IsNull())
        {
            transfer.Transfer(*data.m_Pointer.Get(), "data");
            return;
        }
        anivora::memory::Allocator* allocator = transfer.GetAllocator();
        if (transfer.IsReading())
        {
            if (ReadRecordInOnePass(data.m_Pointer, data.m_Alignment, transfer))
                return;
            if (T* record = LinkDefaultRecord(data.m_Pointer, data.m_Alignment, allocator))
            {
                transfer.Transfer(*record, "data");
                return;
            }
        }
        // Read past (or written as a default) without allocating anything.
        T standIn;
        transfer.SetAllocator(nullptr);
        transfer.Transfer(standIn, "data");
        transfer.SetAllocator(allocator);
    }
};

// An element of an array of offset pointers (a tree's node list): stored
// as one record each, like a pointer field.
template<class T>
struct SerializeTraits<OffsetPtr<T> >
{
    typedef OffsetPtr<T> value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = SerializeTraits<T>::kMinimumByteSize };
    static const char* GetTypeString(const void* = nullptr) { return "OffsetPtr"; }
    static bool MightContainPPtr() { return SerializeTraits<T>::MightContainPPtr(); }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        OffsetPtrRecordTransfer<T> record{data, alignof(T)};
        SerializeTraits<OffsetPtrRecordTransfer<T> >::Transfer(record, transfer);
    }
};

// In a blob the pointer stays a pointer (null stays 0), its record placed
// after the one holding it.
template<class T, class TransferFunction>
void TransferOffsetPtrRecord(OffsetPtr<T>& pointer, const char* name, TransferFunction& transfer, size_t alignment = alignof(T))
{
    if constexpr (IsBlobTransfer<TransferFunction>::value)
        transfer.Transfer(pointer, name);
    else
    {
        OffsetPtrRecordTransfer<T> record{pointer, alignment};
        transfer.Transfer(record, name);
    }
}
