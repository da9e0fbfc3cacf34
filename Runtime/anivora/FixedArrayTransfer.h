#pragma once
// The stored form of a fixed-length array field of the core's records: a
// "staticvector" (count, then the elements). Reading takes the elements
// the record has room for and reads past any surplus, so that a stream with
// a longer array stays in step with the fields after it; a shorter one
// leaves the remaining entries as they were. The count has already been
// checked against the bytes left by the reader before anything is
// allocated for the elements. In a blob the elements lie in place, as in
// the record's memory, without a count.
#include <cstdint>
#include "Runtime/Serialize/Blobification/BlobTransferTraits.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace anivora
{
    template<class T>
    struct FixedArrayTransfer
    {
        typedef T value_type;
        typedef T* iterator;
        dynamic_array<T> m_Items{kMemTempAlloc};
        T* begin() { return m_Items.begin(); }
        T* end() { return m_Items.end(); }
        T* data() { return m_Items.data(); }
        size_t size() const { return m_Items.size(); }
        bool empty() const { return m_Items.empty(); }
        void resize(size_t count) { m_Items.resize_initialized(count, T()); }
    };

    template<class T, size_t N, class TransferFunction>
    void TransferFixedArray(T (&data)[N], const char* name, TransferFunction& transfer)
    {
        if constexpr (IsBlobTransfer<TransferFunction>::value)
            transfer.TransferArrayInPlace(data, N, "data");
        else
        {
            FixedArrayTransfer<T> array;
            if (!transfer.IsReading())
                for (size_t i = 0; i < N; i++)
                    array.m_Items.push_back(data[i]);
            transfer.Transfer(array, name);
            if (transfer.IsReading())
            {
                const size_t count = array.size() < N ? array.size() : N;
                for (size_t i = 0; i < count; i++)
                    data[i] = array.m_Items[i];
            }
        }
    }
}

template<class T>
struct SerializeTraits<anivora::FixedArrayTransfer<T> > : SerializeTraitsArray<anivora::FixedArrayTransfer<T>, true>
{
    static const char* GetTypeString(const void* = nullptr) { return "staticvector"; }
    static void ResizeSTLStyleArray(anivora::FixedArrayTransfer<T>& data, int count, const MemLabelId&)
    {
        data.resize(count < 0 ? 0 : static_cast<size_t>(count));
    }
    static T* GetData(anivora::FixedArrayTransfer<T>& data) { return data.data(); }
};
