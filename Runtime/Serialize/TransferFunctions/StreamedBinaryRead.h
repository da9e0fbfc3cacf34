#pragma once
// Reads the streamed binary form written by StreamedBinaryWrite. The stored
// data is trusted to match the class's layout, except for element counts: a
// count that is negative or promises more bytes than the object has left is
// reported as corruption and read as empty (the reader then yields zeros).
#include <cstdint>
#include <utility>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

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
    void Transfer(T& data, const char*, int = 0) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, int = 0) { SerializeTraits<T>::Transfer(data, *this); }

    template<class T>
    void TransferBasicData(T& data)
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
        int32_t size;
        TransferBasicData(size);
        if (!m_Cache.ValidateElementCount(size, SerializeTraits<Element>::kMinimumByteSize))
            size = 0;
        if constexpr (Traits::kIsSetLike)
        {
            data.clear();
            for (int32_t i = 0; i < size; i++)
            {
                Element element;
                Transfer(element, "data", metaFlags);
                data.insert(std::move(element));
            }
        }
        else
        {
            Traits::ResizeSTLStyleArray(data, size, m_MemLabel);
            if (data.size() != static_cast<size_t>(size))
            {
                // A fixed-capacity array cannot hold what the stream claims.
                m_Cache.ValidateElementCount(-1, 0);
            }
            if constexpr (Traits::kIsContiguous && SerializeTraits<Element>::kIsBasicType)
            {
                const size_t count = data.size();
                if (count > 0)
                {
                    Element* elements = Traits::GetData(data);
                    m_Cache.Read(elements, count * sizeof(Element));
                    if constexpr (kSwap && sizeof(Element) > 1)
                        for (size_t i = 0; i < count; i++)
                            SwapEndianBytes(elements[i]);
                }
            }
            else
            {
                for (auto i = data.begin(); i != data.end(); ++i)
                    Transfer(*i, "data", metaFlags);
            }
        }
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
        for (int32_t i = 0; i < size; i++)
        {
            Pair pair;
            Transfer(pair.first, "first", metaFlags);
            Transfer(pair.second, "second", metaFlags);
            data.insert(data.end(), std::move(pair));
        }
    }

    void Align() { m_Cache.Align4Read(); }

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

    void ReadDirect(void* data, size_t byteCount) { m_Cache.Read(data, byteCount); }

private:
    CachedReader m_Cache;
    MemLabelId m_MemLabel;
};
