#pragma once
// Measures the blob form of a type: basic values of more than one byte and
// offset pointers start at multiples of 4; pointers are 4 bytes (8 in the
// 64-bit layout); targets of pointers are not counted. A type holding
// anything wider than a byte is rounded up to a multiple of 4, so that
// arrays of it keep every element's alignment.
#include <cstddef>
#include <cstdint>
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

class BlobSize : public TransferBase
{
public:
    explicit BlobSize(bool use64BitOffsetPtr) : m_Size(0), m_Use64BitOffsetPtr(use64BitOffsetPtr), m_HasWideField(false) {}

    template<class T>
    static size_t CalculateSize(T& value, bool use64BitOffsetPtr)
    {
        BlobSize measure(use64BitOffsetPtr);
        measure.Transfer(value, "Base");
        return measure.m_HasWideField ? (measure.m_Size + 3) & ~size_t(3) : measure.m_Size;
    }

    template<class T>
    void Transfer(T& data, const char*, int = 0) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void Transfer(OffsetPtr<T>&, const char*, int = 0) { AddPointer(); }
    template<class T>
    void Transfer(OffsetPtrArrayTransfer<T>&, const char*, int = 0) { AddPointer(); }

    template<class T>
    void TransferBasicData(T&)
    {
        if (sizeof(T) > 1)
        {
            m_Size = (m_Size + 3) & ~size_t(3);
            m_HasWideField = true;
        }
        m_Size += sizeof(T);
    }

private:
    void AddPointer()
    {
        m_Size = ((m_Size + 3) & ~size_t(3)) + (m_Use64BitOffsetPtr ? 8 : 4);
        m_HasWideField = true;
    }

    size_t m_Size;
    bool m_Use64BitOffsetPtr;
    bool m_HasWideField;
};
