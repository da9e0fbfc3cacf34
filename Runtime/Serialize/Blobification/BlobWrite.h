#pragma once
// Lays out a structure graph as one relocatable block: every structure and
// array reached through an offset pointer becomes a sub-block appended to
// the byte array, and the pointers are written as distances from their own
// location to their target.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include "Runtime/Serialize/Blobification/BlobSize.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Utilities/dynamic_array.h"

// True for the platforms whose blobs use 8-byte offset pointers (19, 24, 25).
bool IsBuildTarget64BitBlob(int platform);
bool DoesBuildTargetSupportBlobification(int platform, int flags);

class BlobWrite : public TransferBase
{
public:
    typedef dynamic_array<uint8_t, 16> container_type;

    struct TypeContext
    {
        size_t start;
        size_t activeOffset;
        const void* source;
        size_t size;
    };
    struct ReduceCopyData
    {
        size_t ptrPosition;
        size_t targetDataPosition;
        size_t blobSize;
        // Non-null pointers written before the target's bytes began.
        size_t pointersBefore;
        enum { kNull = 0xfffff };
    };

    BlobWrite(container_type& bytes, int flags, int platform);

    bool IsWriting() const { return true; }
    bool ConvertEndianess() const { return m_Swap; }
    bool HasOffsetPtrWithDebugPtr() const { return false; }
    void ValidateSerializedLayout(void*, const char*) {}
    bool AllowDataLayoutValidation() const { return false; }
    // De-duplication: a target equal to finished earlier bytes points there
    // instead. Only targets without pointers of their own are folded (equal
    // offsets at another place point elsewhere), and never onto a structure
    // still being written.
    void SetReduceCopy(bool reduce) { m_ReduceCopy = reduce; }
    int GetBuildTargetPlatform() const { return m_Platform; }

    template<class T>
    void Transfer(T& value, const char*, int = 0)
    {
        // Structures aligned to 8 (four-lane vectors) start and end at a
        // multiple of 8, as the size pass counts them.
        const size_t alignment = SerializeTraits<T>::kIsBasicType && BlobAlignment<T>::value == 0 ? (sizeof(T) == 1 ? 1 : 4)
                                                                                                  : BlobSize::CalculateAlignment(value);
        const bool pushed = BeginValue(value, alignment < 4 && !(SerializeTraits<T>::kIsBasicType && sizeof(T) == 1) ? 4 : alignment);
        if (!(SerializeTraits<T>::kIsBasicType && sizeof(T) == 1))
            AlignActive(alignment > 4 ? alignment : 4);
        SerializeTraits<T>::Transfer(value, *this);
        if (alignment > 4)
            AlignActive(alignment);
        if (pushed)
            m_Context.pop_back();
    }

    template<class T>
    void Transfer(OffsetPtr<T>& pointer, const char*, int = 0)
    {
        const bool pushed = BeginValue(pointer, 4);
        AlignActive(4);
        const size_t alignment = TargetAlignment(pointer.Get());
        ReduceCopyData reduce;
        TransferPtrImpl(!pointer.IsNull(), reduce, alignment);
        if (!pointer.IsNull())
            Transfer(*pointer.Get(), "data");
        ReduceCopyImpl(reduce, alignment);
        if (pushed)
            m_Context.pop_back();
    }

    template<class T>
    void Transfer(OffsetPtrArrayTransfer<T>& array, const char*, int = 0)
    {
        const bool pushed = BeginValue(array, 4);
        AlignActive(4);
        const uint32_t count = array.m_Count;
        const bool nonNull = count > 0 && !array.m_Data.IsNull();
        const size_t alignment = nonNull ? TargetAlignment(array.m_Data.Get()) : 4;
        ReduceCopyData reduce;
        TransferPtrImpl(nonNull, reduce, alignment);
        if (nonNull)
        {
            m_Pending = false;
            T* elements = array.m_Data.Get();
            const size_t elementSize = BlobSize::CalculateSize(elements[0], m_Use64BitOffsetPtr);
            Push(static_cast<size_t>(count) * elementSize, elements, alignment);
            if (BlobCopiesMemoryImage<T>::value && !m_Swap && elementSize == sizeof(T))
                memcpy(GetActiveBlobPtr(), elements, static_cast<size_t>(count) * sizeof(T));
            else
                for (uint32_t i = 0; i < count; i++)
                {
                    // Element i at i × its blob size, as in an array of the type.
                    m_Context.back().activeOffset = static_cast<size_t>(i) * elementSize;
                    Transfer(elements[i], "data");
                }
            m_Context.pop_back();
        }
        ReduceCopyImpl(reduce, alignment);
        if (pushed)
            m_Context.pop_back();
    }

    // count values lying in place (a fixed array), each as Transfer would
    // write it; 4-byte values that are their own image are copied at once.
    template<class T>
    void TransferArrayInPlace(T* data, size_t count, const char* name)
    {
        if constexpr (BlobCopiesMemoryImage<T>::value && std::is_arithmetic<T>::value && sizeof(T) == 4)
        {
            if (!m_Swap && count > 0 && !m_Pending)
            {
                AlignActive(4);
                const size_t at = GetActiveOffset();
                EnsureSize(at + count * sizeof(T));
                memcpy(m_Bytes.data() + at, data, count * sizeof(T));
                m_Context.back().activeOffset += count * sizeof(T);
                return;
            }
        }
        for (size_t i = 0; i < count; i++)
            Transfer(data[i], name);
    }

    template<class T>
    void TransferBasicData(T& value)
    {
        T bytes = value;
        if (m_Swap && sizeof(T) > 1)
            SwapEndianBytes(bytes);
        const size_t at = GetActiveOffset();
        EnsureSize(at + sizeof(T));
        memcpy(m_Bytes.data() + at, &bytes, sizeof(T));
        m_Context.back().activeOffset += sizeof(T);
    }

    void Push(size_t size, const void* source, size_t alignment);
    size_t GetActiveOffset() const { return m_Context.back().start + m_Context.back().activeOffset; }
    uint8_t* GetActiveBlobPtr() { return m_Bytes.data() + GetActiveOffset(); }
    void TransferPtrImpl(bool nonNull, ReduceCopyData& reduce, size_t alignment);
    void WritePtrValueAtLocation(size_t location, int64_t value);
    void ReduceCopyImpl(const ReduceCopyData& reduce, size_t alignment);

private:
    template<class T>
    bool BeginValue(T& value, size_t alignment)
    {
        if (!m_Pending)
            return false;
        // A pointer's target goes exactly where its offset says.
        Push(BlobSize::CalculateSize(value, m_Use64BitOffsetPtr), &value, alignment > m_PendingAlignment ? alignment : m_PendingAlignment);
        return true;
    }
    // Targets of pointers start at a multiple of 4, or of 8 when they hold
    // a four-lane vector.
    template<class T>
    static size_t TargetAlignment(T* target)
    {
        if (target == nullptr)
            return 4;
        const size_t alignment = BlobSize::CalculateAlignment(*target);
        return alignment > 4 ? alignment : 4;
    }
    void AlignActive(size_t alignment);
    void EnsureSize(size_t size);

    container_type& m_Bytes;
    int m_Platform;
    bool m_Pending;
    // The alignment the pending target's offset was computed with (1 for
    // the first structure).
    size_t m_PendingAlignment;
    // Non-null pointers written so far (de-duplication skips targets that hold any).
    size_t m_PointerCount;
    bool m_ReduceCopy;
    bool m_Use64BitOffsetPtr;
    bool m_Swap;
    dynamic_array<TypeContext> m_Context;
};
