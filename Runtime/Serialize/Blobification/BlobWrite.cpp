/*
 * Lays records out in one growing byte array, where a pointer is stored as the distance from its
 * own field to its target. Push opens a structure at the aligned end of the array, and the
 * innermost open context tracks where its next field goes. TransferPtrImpl writes the distance
 * before the target exists, so the target must be pushed next with the same alignment. Once it is
 * written, ReduceCopyImpl may redirect the pointer to an equal earlier block and cut the new one
 * off.
 */
#include "Runtime/Serialize/Blobification/BlobWrite.h"

bool IsBuildTarget64BitBlob(int platform)
{
    return platform == 19 || platform == 24 || platform == 25;
}

// The platform is ignored; one flag bit alone decides.
bool DoesBuildTargetSupportBlobification(int, int flags)
{
    return (flags & 0x4000000) != 0;
}

BlobWrite::BlobWrite(container_type& bytes, int flags, int platform)
    : m_Bytes(bytes), m_Platform(platform), m_Pending(true), m_PendingAlignment(1), m_PointerCount(0), m_ReduceCopy(false),
      m_Use64BitOffsetPtr(IsBuildTarget64BitBlob(platform)), m_Swap((flags & kTransferSwapEndianness) != 0),
      m_Context(kMemTempAlloc)
{
    m_Flags = flags;
}

void BlobWrite::EnsureSize(size_t size)
{
    // Only a measure that disagrees with the layout could need this; the
    // array grows instead of being written past its end.
    if (m_Bytes.size() < size)
        m_Bytes.resize_initialized(size, 0, true);
}

void BlobWrite::Push(size_t size, const void* source, size_t alignment)
{
    // With 21 bytes written and alignment 8 the structure starts at 24. Padding and unwritten
    // fields are zero, so equal records also compare equal byte for byte.
    const size_t start = (m_Bytes.size() + alignment - 1) / alignment * alignment;
    TypeContext context = {start, 0, source, size};
    m_Context.push_back(context);
    m_Bytes.resize_initialized(start + size, 0, true);
    m_Pending = false;
    m_PendingAlignment = 1;
}

void BlobWrite::AlignActive(size_t alignment)
{
    TypeContext& context = m_Context.back();
    // The absolute position is aligned, not the offset: start 4 and offset 8 give 12, so alignment
    // 8 moves the offset to 12. The mask needs a power of two.
    const size_t at = context.start + context.activeOffset;
    context.activeOffset += ((at + alignment - 1) & ~(alignment - 1)) - at;
}

void BlobWrite::WritePtrValueAtLocation(size_t location, int64_t value)
{
    if (m_Use64BitOffsetPtr)
    {
        uint64_t bits = static_cast<uint64_t>(value);
        if (m_Swap)
            bits = SwapEndianBytes64(bits);
        EnsureSize(location + 8);
        memcpy(m_Bytes.data() + location, &bits, 8);
    }
    else
    {
        uint32_t bits = static_cast<uint32_t>(value);
        if (m_Swap)
            bits = SwapEndianBytes32(bits);
        EnsureSize(location + 4);
        memcpy(m_Bytes.data() + location, &bits, 4);
    }
}

void BlobWrite::TransferPtrImpl(bool nonNull, ReduceCopyData& reduce, size_t alignment)
{
    m_Pending = nonNull;
    m_PendingAlignment = alignment;
    const size_t target = (m_Bytes.size() + alignment - 1) / alignment * alignment;
    const size_t location = GetActiveOffset();
    // A field at 8 with 21 bytes written and alignment 4 gets target 24 and stores 16; null stores
    // 0.
    WritePtrValueAtLocation(location, nonNull ? static_cast<int64_t>(target) - static_cast<int64_t>(location) : 0);
    if (nonNull)
    {
        reduce.ptrPosition = location;
        reduce.targetDataPosition = target;
        reduce.blobSize = m_Bytes.size();
        reduce.pointersBefore = ++m_PointerCount;
    }
    else
        reduce.ptrPosition = reduce.targetDataPosition = reduce.blobSize = reduce.pointersBefore = ReduceCopyData::kNull;
    m_Context.back().activeOffset += m_Use64BitOffsetPtr ? 8 : 4;
}

void BlobWrite::ReduceCopyImpl(const ReduceCopyData& reduce, size_t alignment)
{
    // Distances depend on where their field lies, so equal bytes holding a non-null pointer need
    // not mean equal targets. A changed count shows that such a pointer was written since, and the
    // block stays.
    if (!m_ReduceCopy || reduce.ptrPosition == ReduceCopyData::kNull || m_PointerCount != reduce.pointersBefore)
        return;
    const size_t target = reduce.targetDataPosition;
    const size_t length = m_Bytes.size() - target;
    // Only bytes that stay: the padding before the target is cut with it.
    for (size_t at = 0; at + length <= reduce.blobSize; at += alignment)
    {
        // The structures still open get more fields written later.
        bool open = false;
        for (size_t i = 0; i < m_Context.size() && !open; i++)
            open = at < m_Context[i].start + m_Context[i].size && m_Context[i].start < at + length;
        if (!open && memcmp(m_Bytes.data() + at, m_Bytes.data() + target, length) == 0)
        {
            // A block before the field gives a negative distance, such as -8 from 8 to 0, stored
            // as two's complement.
            WritePtrValueAtLocation(reduce.ptrPosition, static_cast<int64_t>(at) - static_cast<int64_t>(reduce.ptrPosition));
            m_Bytes.resize_uninitialized(reduce.blobSize);
            return;
        }
    }
}
