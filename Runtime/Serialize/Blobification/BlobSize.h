#pragma once
// Measures the blob form of a type: basic values of more than one byte and
// offset pointers start at multiples of 4; pointers are 4 bytes (8 in the
// 64-bit layout); targets of pointers are not counted. A type holding
// anything wider than a byte is rounded up to a multiple of 4, so that
// arrays of it keep every element's alignment. A type aligned to 8 (one
// that holds a four-lane vector, see BlobAlignment) starts and ends at a
// multiple of 8 where it is nested, and its size is a multiple of 8.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include "Runtime/Serialize/Blobification/BlobTransferTraits.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

class BlobSize : public TransferBase
{
public:
    explicit BlobSize(bool use64BitOffsetPtr, bool alignmentOnly = false)
        : m_Size(0), m_Alignment(1), m_Use64BitOffsetPtr(use64BitOffsetPtr), m_HasWideField(false), m_AlignmentOnly(alignmentOnly) {}

    template<class T>
    static size_t CalculateSize(T& value, bool use64BitOffsetPtr)
    {
        BlobSize measure(use64BitOffsetPtr);
        measure.Transfer(value, "Base");
        if (measure.m_Alignment > 4)
            return (measure.m_Size + measure.m_Alignment - 1) & ~(measure.m_Alignment - 1);
        return measure.m_HasWideField ? (measure.m_Size + 3) & ~size_t(3) : measure.m_Size;
    }

    // The alignment of the value's start in a blob: 1 for bytes, 4 for
    // wider fields and pointers, 8 for what holds a four-lane vector.
    template<class T>
    static size_t CalculateAlignment(T& value)
    {
        if constexpr (BlobAlignment<T>::value != 0)
            return BlobAlignment<T>::value;
        else if constexpr (SerializeTraits<T>::kIsBasicType)
            return sizeof(T) > 1 ? 4 : 1;
        else
        {
            BlobSize measure(false, true);
            SerializeTraits<T>::Transfer(value, measure);
            return measure.m_Alignment;
        }
    }

    template<class T>
    void Transfer(T& data, const char*, int = 0)
    {
        if constexpr (SerializeTraits<T>::kIsBasicType && BlobAlignment<T>::value == 0)
            SerializeTraits<T>::Transfer(data, *this);
        else
        {
            // Measuring an alignment only needs the largest inside.
            const size_t alignment = BlobAlignment<T>::value != 0 ? BlobAlignment<T>::value
                                     : m_AlignmentOnly                 ? 1
                                                                       : CalculateAlignment(data);
            AlignTo(alignment);
            SerializeTraits<T>::Transfer(data, *this);
            AlignTo(alignment);
        }
    }
    template<class T>
    void Transfer(OffsetPtr<T>&, const char*, int = 0) { AddPointer(); }
    template<class T>
    void Transfer(OffsetPtrArrayTransfer<T>&, const char*, int = 0) { AddPointer(); }

    // count values lying in place (a fixed array).
    template<class T>
    void TransferArrayInPlace(T* data, size_t count, const char* name)
    {
        if constexpr (std::is_arithmetic<T>::value && sizeof(T) == 4)
        {
            if (count > 0)
            {
                m_Size = ((m_Size + 3) & ~size_t(3)) + 4 * count;
                m_HasWideField = true;
                NoteAlignment(4);
            }
        }
        else
            for (size_t i = 0; i < count; i++)
                Transfer(data[i], name);
    }

    template<class T>
    void TransferBasicData(T&)
    {
        if (sizeof(T) > 1)
        {
            m_Size = (m_Size + 3) & ~size_t(3);
            m_HasWideField = true;
            NoteAlignment(4);
        }
        m_Size += sizeof(T);
    }

private:
    void AddPointer()
    {
        m_Size = ((m_Size + 3) & ~size_t(3)) + (m_Use64BitOffsetPtr ? 8 : 4);
        m_HasWideField = true;
        NoteAlignment(4);
    }
    void NoteAlignment(size_t alignment)
    {
        if (alignment > m_Alignment)
            m_Alignment = alignment;
    }
    // Only alignments above 4 pad a nested structure.
    void AlignTo(size_t alignment)
    {
        if (alignment <= 4)
            return;
        m_Size = (m_Size + alignment - 1) & ~(alignment - 1);
        NoteAlignment(alignment);
    }

    size_t m_Size;
    size_t m_Alignment;
    bool m_Use64BitOffsetPtr;
    bool m_HasWideField;
    bool m_AlignmentOnly;
};
