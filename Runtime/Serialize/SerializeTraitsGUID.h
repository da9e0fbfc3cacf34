#pragma once
// The stored form of a KorviGUID, as every object that keeps one writes it:
// its four words, "data[0]" to "data[3]", under the type name "GUID".
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/KorviGUID.h"

template<>
struct SerializeTraits<KorviGUID>
{
    typedef KorviGUID value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 16 };
    static const char* GetTypeString(const void* = nullptr) { return "GUID"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(KorviGUID& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.data[0], "data[0]");
        transfer.Transfer(data.data[1], "data[1]");
        transfer.Transfer(data.data[2], "data[2]");
        transfer.Transfer(data.data[3], "data[3]");
    }
};
