#pragma once
// How a value reaches the JSON transferers. By default exactly as every
// transferer sees it (SerializeTraits, the type's own Transfer); the types
// whose JSON shape differs from their stored form have their own entry here:
// a ColorRGBA32 is stored as one 32-bit word but is four numbers in text, and
// a BitField read from text of its first version widens its high bits.
#include <type_traits>
#include <utility>
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/BitField.h"

// Containers that read and write as one JSON string.
template<class T, class = void>
struct JSONIsText : std::false_type {};
template<class T>
struct JSONIsText<T, decltype((void)std::declval<const T&>().c_str())> : std::true_type {};

template<class T, class Enable = void>
struct JSONSerializeTraits
{
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { SerializeTraits<T>::Transfer(data, transfer); }
};

// Four members "r", "g", "b", "a": unsigned numbers; reading keeps the low byte.
template<>
struct JSONSerializeTraits<ColorRGBA32>
{
    template<class TransferFunction>
    static void Transfer(ColorRGBA32& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.r, "r");
        transfer.Transfer(data.g, "g");
        transfer.Transfer(data.b, "b");
        transfer.Transfer(data.a, "a");
    }
};

// Text of version 1 (no "serializedVersion", or 1) kept layer bits 0..15
// only; its "everything" value (bit 5 set) also meant the layers above.
template<>
struct JSONSerializeTraits<BitField>
{
    template<class TransferFunction>
    static void Transfer(BitField& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
        if constexpr (TransferFunction::kIsTextReader)
        {
            if (transfer.GetDataVersion() == 1 && (data.m_Bits & 0x20u) != 0)
                data.m_Bits = (data.m_Bits & 0xFFFFu) | 0xFFFF0000u;
        }
    }
};

// The type name under which a member of type T is looked up (selects the old
// field names registered for that type); null where no type name is known.
template<class T>
class JSONHasTypeString
{
    template<class U> static auto Test(int) -> decltype(U::GetTypeString(), std::true_type());
    template<class U> static std::false_type Test(...);
public:
    static const bool value = decltype(Test<T>(0))::value;
};

template<class T>
inline const char* JSONTypeNameOf()
{
    if constexpr (SerializeTraits<T>::kIsBasicType || SerializeTraits<T>::kIsContainer)
        return SerializeTraits<T>::GetTypeString();
    else if constexpr (JSONHasTypeString<T>::value)
        return T::GetTypeString();
    else
        return nullptr;
}
