#pragma once
// The stored form of a Hash128, as every asset that keeps one writes it: its
// sixteen bytes in order, "bytes[0]" to "bytes[15]", under the type name
// "Hash128". A field or an array of hashes transfers through it directly.
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/Hash128.h"

template<>
struct SerializeTraits<Hash128>
{
    typedef Hash128 value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 16 };
    static const char* GetTypeString(const void* = nullptr) { return "Hash128"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(Hash128& data, TransferFunction& transfer)
    {
        static const char* const kNames[16] = { "bytes[0]", "bytes[1]", "bytes[2]",  "bytes[3]",  "bytes[4]",  "bytes[5]",  "bytes[6]",  "bytes[7]",
                                                "bytes[8]", "bytes[9]", "bytes[10]", "bytes[11]", "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]" };
        for (int i = 0; i < 16; i++)
            transfer.Transfer(data.hashData.u8[i], kNames[i]);
    }
};
