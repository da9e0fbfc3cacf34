#pragma once
// Reads the streamed binary form written by StreamedBinaryWrite. The stored
// data is trusted to match the class's layout, except for element counts: a
// count that is negative or promises more bytes than the object has left is
// reported as corruption and read as empty (the reader then yields zeros).
// Arrays of anything but basic values grow as their elements are read, so
// memory follows the bytes really present, never a damaged count.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Math/StoredAsMemoryImage.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

// A record type may read a run of an array of its elements in one pass
// from a transfer it knows (records whose stored form it decodes
// together), returning how many it read: an overload found by
// argument-dependent lookup. This one reads none, and the array reads its
// elements one by one.
template<class Element, class TransferFunction>
size_t ReadRecordsInOnePass(Element*, size_t, TransferFunction&)
{
    return 0;
}

template<bool kSwap>
class StreamedBinaryRead : public TransferBase
{
public:
    StreamedBinaryRead() : m_MemLabel(kMemDefault) {}

    // The caller starts the returned reader with InitRead and ends it with End.
    CachedReader& Init(int flags)
    {
        m_Flags = flags;
        return m_Cache;
    }
    CachedReader& GetCachedReader() { return m_Cache; }
    void SetMemLabel(const MemLabelId& label) { m_MemLabel = label; }
    const MemLabelId& GetMemLabel() const { return m_MemLabel; }

    bool IsReading() const { return true; }
    bool IsReadingPPtr() const { return true; }
    bool ConvertEndianess() const { return kSwap; }

    template<class T>
    __attribute__((always_inline)) void Transfer(T& data, const char*, int = 0)
    {
        // A basic field is read right here: through its traits the compiler
        // keeps a call per field, which costs more than the read.
        if constexpr (std::is_base_of<SerializeTraitsBasic<T>, SerializeTraits<T> >::value)
            TransferBasicData(data);
        else
            SerializeTraits<T>::Transfer(data, *this);
    }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, int = 0) { SerializeTraits<T>::Transfer(data, *this); }

    template<class T>
    __attribute__((always_inline)) void TransferBasicData(T& data)
    {
        m_Cache.Read(data);
        if constexpr (kSwap && sizeof(T) > 1)
            SwapEndianBytes(data);
    }

    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0)
    {
        typedef SerializeTraits<T> Traits;
        typedef typename Traits::value_type Element;
        // An element stored as its memory image takes exactly its size.
        constexpr size_t kElementBytes = StoredAsMemoryImage<Element>::value ? sizeof(Element)
                                                                              : static_cast<size_t>(SerializeTraits<Element>::kMinimumByteSize);
        int32_t size;
        TransferBasicData(size);
        // An empty array read into an empty one changes nothing (records
        // hold many such).
        if (size == 0 && data.size() == 0)
            return;
        if (!m_Cache.ValidateElementCount(size, kElementBytes))
            size = 0;
        if constexpr (Traits::kIsSetLike)
        {
            data.clear();
            for (int32_t i = 0; i < size && !m_Cache.HasFailed(); i++)
            {
                Element element;
                Transfer(element, "data", metaFlags);
                data.insert(std::move(element));
            }
        }
        else if constexpr (Traits::kIsContiguous && SerializeTraits<Element>::kIsBasicType)
        {
            // The count was checked with the element's own size: the
            // elements fit in the bytes left, one resize holds them.
            ResizeForOneBlockRead<Traits>(data, size);
            if (data.size() != static_cast<size_t>(size))
            {
                // A fixed-capacity array cannot hold what the stream claims.
                m_Cache.ValidateElementCount(-1, 0);
            }
            const size_t count = data.size();
            if (count > 0)
            {
                Element* elements = Traits::GetData(data);
                if constexpr (std::is_same<Element, bool>::value)
                    m_Cache.ReadBools(elements, count);
                else
                    m_Cache.Read(elements, count * sizeof(Element));
                if constexpr (kSwap)
                    SwapEndianArray(elements, count);
            }
        }
        else if constexpr (Traits::kIsContiguous && StoredAsMemoryImage<Element>::value && (!kSwap || StoredFieldBytes<Element>::value == 4))
        {
            // The stored elements are the memory of the array: one read (and,
            // from the other byte order, every word reversed in one pass).
            ResizeForOneBlockRead<Traits>(data, size);
            if (data.size() != static_cast<size_t>(size))
                m_Cache.ValidateElementCount(-1, 0);
            if (!data.empty())
            {
                m_Cache.Read(Traits::GetData(data), data.size() * sizeof(Element));
                if constexpr (kSwap)
                    SwapEndianWords32(Traits::GetData(data), data.size() * sizeof(Element) / 4);
            }
        }
        else if constexpr (SerializeTraitsResizesOnce<Traits>::value)
        {
            // The count was checked against the bytes left with the
            // element's smallest stored size.
            Traits::ResizeSTLStyleArray(data, size, m_MemLabel);
            if (data.size() != static_cast<size_t>(size))
                m_Cache.ValidateElementCount(-1, 0);
            for (auto i = data.begin(); i != data.end() && !m_Cache.HasFailed();)
            {
                if constexpr (std::is_pointer<decltype(data.begin())>::value)
                {
                    if (const size_t read = ReadRecordsInOnePass(i, static_cast<size_t>(data.end() - i), *this))
                    {
                        i += read;
                        continue;
                    }
                }
                Transfer(*i, "data", metaFlags);
                ++i;
            }
        }
        else
            ReadElementsAsTheyArrive(data, static_cast<size_t>(size), metaFlags);
    }

    template<class T>
    void TransferSTLStyleMap(T& data, int metaFlags = 0)
    {
        typedef typename SerializeTraits<T>::value_type Pair;
        int32_t size;
        TransferBasicData(size);
        if (!m_Cache.ValidateElementCount(size, SerializeTraits<Pair>::kMinimumByteSize))
            size = 0;
        data.clear();
        for (int32_t i = 0; i < size && !m_Cache.HasFailed(); i++)
        {
            Pair pair;
            Transfer(pair.first, "first", metaFlags);
            Transfer(pair.second, "second", metaFlags);
            data.insert(data.end(), std::move(pair));
        }
    }

    __attribute__((always_inline)) void Align() { m_Cache.Align4Read(); }

    // Sizes an array that one block read then fills whole: every byte of
    // the elements is written by the read (the stored bytes, or zeros when
    // the read fails), so where the array allows it the elements are not
    // default-constructed first.
    template<class Traits, class T>
    void ResizeForOneBlockRead(T& data, int32_t size)
    {
        if constexpr (SerializeTraitsResizesForOverwrite<Traits>::value)
            Traits::ResizeForOverwrite(data, size);
        else
            Traits::ResizeSTLStyleArray(data, size, m_MemLabel);
    }

    // A record whose stored form is often a fixed run of plain words (a leaf
    // of a blend tree) may decode it in one pass: ReadPlainRun reads the
    // size bytes at the position (a multiple of 4), or returns false without
    // moving when they are not all there (the record then reads field by
    // field, meeting the end as any read does); a record that finds the run
    // is not plain steps back with UnreadPlainRun and reads field by field.
    // Tests turn the runs off to compare both paths.
    // PeekPlainRun is the same test without the copy when the run lies in
    // the current block (null otherwise, or when runs are off): the record
    // decodes it in place and moves past it with SkipPeekedRun.
    bool ReadPlainRun(void* out, size_t size) { return m_ReadsPlainRuns && m_Cache.ReadIfAllThereAligned4(out, size); }
    const uint8_t* PeekPlainRun(size_t size) const { return m_ReadsPlainRuns ? m_Cache.PeekInBlockAligned4(size) : nullptr; }
    // The rest of the block from the position, for records decoding several
    // stored runs in one pass (size 0 and null when runs are off).
    const uint8_t* PeekPlainRuns(size_t& size) const
    {
        size = 0;
        return m_ReadsPlainRuns ? m_Cache.PeekBlockRestAligned4(size) : nullptr;
    }
    void SkipPeekedRun(size_t size) { m_Cache.SkipPeeked(size); }
    void UnreadPlainRun(size_t size) { m_Cache.Unread(size); }
    void SetReadsPlainRuns(bool reads) { m_ReadsPlainRuns = reads; }

    void TransferTypeless(uint32_t* byteCount, const char*, int = 0)
    {
        uint32_t count;
        TransferBasicData(count);
        if (!m_Cache.ValidateElementCount(static_cast<int64_t>(count), 1))
            count = 0;
        *byteCount = count;
    }
    // Skips the bytes when data is null.
    void TransferTypelessData(uint32_t byteCount, void* data, int = 0)
    {
        if (byteCount == 0)
            return;
        if (data != nullptr)
            m_Cache.Read(data, byteCount);
        else
            m_Cache.Skip(byteCount);
        Align();
    }

    // The image data itself is fetched later by whoever needs it.
    void TransferResourceImage(ActiveResourceImage, const char*, StreamingInfo& info, void*, uint32_t, int = 0)
    {
        TransferBasicData(info.offset);
        TransferBasicData(info.size);
        Transfer(info.path, "path");
    }


private:
    // Elements other than basic values are counted against a minimum stored
    // size far below their size in memory, so a damaged count could still
    // ask for gigabytes. The array grows as its elements are read instead:
    // first as many as the bytes left could hold in memory, then doubling
    // with what was read, and it stops growing once the reader has failed.
    template<class T>
    void ReadElementsAsTheyArrive(T& data, size_t count, int metaFlags)
    {
        typedef SerializeTraits<T> Traits;
        typedef typename Traits::value_type Element;
        const size_t roomLeft = m_Cache.GetRemainingBytes() / sizeof(Element);
        size_t read = 0;
        size_t end = count <= data.size() ? count : std::min(count, std::max(data.size(), roomLeft > 0 ? roomLeft : size_t(1)));
        for (;;)
        {
            Traits::ResizeSTLStyleArray(data, static_cast<int>(end), m_MemLabel);
            if (data.size() != end)
            {
                // A fixed-capacity array cannot hold what the stream claims.
                m_Cache.ValidateElementCount(-1, 0);
                end = count = data.size();
            }
            auto i = data.begin();
            std::advance(i, read);
            for (; i != data.end(); ++i)
                Transfer(*i, "data", metaFlags);
            read = end;
            if (read >= count || m_Cache.HasFailed())
                return;
            end = std::min(count, read + std::max(read, m_Cache.GetRemainingBytes() / sizeof(Element)));
        }
    }

    CachedReader m_Cache;
    MemLabelId m_MemLabel;
    bool m_ReadsPlainRuns = true;
};
