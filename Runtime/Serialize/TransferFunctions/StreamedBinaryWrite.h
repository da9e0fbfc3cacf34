/*
 * Turns the Transfer calls of an object into bytes in a cached writer. Transfer hands the field to
 * SerializeTraits together with this transferer, which offers the traits calls for single values,
 * arrays, maps and raw bytes, and these append to the one m_Cache. Names and type strings are
 * ignored and nothing about them is stored, so a reader has to ask for the same fields in the same
 * order.
 */
#pragma once
// Writes the streamed binary form: fields back to back in transfer order,
// padding only where Transfer calls Align (counted from the start of the
// buffer). kSwap reverses the bytes of every basic value.
#include <cstdint>
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

template<bool kSwap>
class StreamedBinaryWrite : public TransferBase
{
public:
    // The caller then starts the writer with InitWrite and ends it with CompleteWriting.
    CachedWriter& Init(int flags, BuildTargetSelection target)
    {
        m_Flags = flags;
        m_Target = target;
        m_UserData = nullptr;
        return m_Cache;
    }
    CachedWriter& Init(const CachedWriter& cachedWriter, int flags, BuildTargetSelection target,
                       const BuildUsageTag&, const GlobalBuildData&)
    {
        // The argument is copied, so the bytes go through m_Cache and the caller has to go on with
        // the returned reference.
        m_Cache = cachedWriter;
        return Init(flags, target);
    }

    bool IsWriting() const { return true; }
    bool IsWritingPPtr() const { return true; }
    bool ConvertEndianess() const { return kSwap; }
    BuildTargetSelection GetBuildingTarget() const { return m_Target; }
    CachedWriter& GetCachedWriter() { return m_Cache; }

    template<class T>
    void Transfer(T& data, const char*, int = 0) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, int = 0) { SerializeTraits<T>::Transfer(data, *this); }

    template<class T>
    void TransferBasicData(T& data)
    {
        // The bytes are reversed in a copy because data belongs to the object being written.
        // One-byte values have no byte order and take the plain path.
        if constexpr (kSwap && sizeof(T) > 1)
        {
            T swapped = data;
            SwapEndianBytes(swapped);
            m_Cache.Write(swapped);
        }
        else
            m_Cache.Write(data);
    }

    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0)
    {
        typedef SerializeTraits<T> Traits;
        typedef typename Traits::value_type Element;
        int32_t size = static_cast<int32_t>(data.size());
        TransferBasicData(size);
        // A single block write needs elements whose memory already has the stored form; wider
        // elements that must be swapped go one by one. Three int32_t values without swapping give
        // a 4-byte count and one write of 12 bytes.
        if constexpr (Traits::kIsContiguous && SerializeTraits<Element>::kIsBasicType && (!kSwap || sizeof(Element) == 1))
        {
            if (size > 0)
                m_Cache.Write(Traits::GetData(data), static_cast<size_t>(size) * sizeof(Element));
        }
        else
        {
            for (auto i = data.begin(); i != data.end(); ++i)
                Transfer(const_cast<Element&>(*i), "data", metaFlags);
        }
    }

    template<class T>
    void TransferSTLStyleMap(T& data, int metaFlags = 0)
    {
        typedef typename SerializeTraits<T>::key_type Key;
        int32_t size = static_cast<int32_t>(data.size());
        TransferBasicData(size);
        for (auto i = data.begin(); i != data.end(); ++i)
        {
            // The map holds its keys as const while Transfer takes a mutable reference, hence the
            // cast.
            Transfer(const_cast<Key&>(i->first), "first", metaFlags);
            Transfer(i->second, "second", metaFlags);
        }
    }

    void Align() { m_Cache.Align4Write(); }

    void TransferTypeless(uint32_t* byteCount, const char*, int = 0)
    {
        // Only the count goes out here; the bytes follow through TransferTypelessData, which
        // writes no count of its own.
        uint32_t count = *byteCount;
        TransferBasicData(count);
    }
    void TransferTypelessData(uint32_t byteCount, void* data, int = 0)
    {
        if (byteCount > 0)
            m_Cache.Write(data, byteCount);
        // Padding is requested even when there are no bytes. A count at offset 0 followed by 5
        // bytes ends at 9, so 3 bytes of padding lead to 12.
        Align();
    }

    // Only the streaming information is stored with the object.
    void TransferResourceImage(ActiveResourceImage, const char*, StreamingInfo& info, void*, uint32_t, int = 0)
    {
        TransferBasicData(info.offset);
        TransferBasicData(info.size);
        Transfer(info.path, "path");
    }

private:
    CachedWriter m_Cache;
    BuildTargetSelection m_Target;
};
