#pragma once
// Where an object's bulk data lives outside the serialized object: a byte
// range of another file.
#include <cstdint>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

struct StreamedResource
{
    KorviStr m_Source;      // path of the file holding the data
    uint64_t m_Offset = 0;  // byte offset in that file
    uint64_t m_Size = 0;    // byte count

    // The source as a string, aligned to 4 bytes, then offset and size as
    // 64-bit unsigned values; every field carries meta flag 1. References:
    // none. A source read from a file that would leave the data or archive
    // root is refused (logged, left empty).
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    bool operator==(const StreamedResource& o) const
    {
        return m_Source == o.m_Source && m_Offset == o.m_Offset && m_Size == o.m_Size;
    }
    bool operator!=(const StreamedResource& o) const { return !(*this == o); }
};

template<class TransferFunction>
void StreamedResource::Transfer(TransferFunction& transfer)
{
    enum { kFieldMetaFlags = 1 };
    transfer.Transfer(m_Source, "m_Source", kFieldMetaFlags);
    if (transfer.IsReading() && PathLeavesItsRoot(core::string(m_Source.c_str())))
    {
        ErrorStringMsg("The streamed resource '%s' lies outside the data folder; it is ignored.", m_Source.c_str());
        m_Source.clear();
    }
    transfer.Align();
    transfer.Transfer(m_Offset, "m_Offset", kFieldMetaFlags);
    transfer.Transfer(m_Size, "m_Size", kFieldMetaFlags);
}
