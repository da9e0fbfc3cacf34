#pragma once
// Says that a type's stored form is its memory image: fixed-width fields in
// declaration order with no padding, in the machine's byte order. A reader
// of the machine's own byte order may then take a whole array of it in one
// copy (the streamed binary reader does). The math types specialise it for
// their plain records, so that they need nothing of the serialization layer.
#include <type_traits>

template<class T>
struct StoredAsMemoryImage
{
    static const bool value = false;
};

// For a specialisation: what the reader relies on, checked where it is claimed.
#define KORVI_STORED_AS_MEMORY_IMAGE(TYPE, STORED_BYTES)                                                  \
    template<> struct StoredAsMemoryImage<TYPE>                                                        \
    {                                                                                                  \
        static_assert(std::is_trivially_copyable<TYPE>::value, #TYPE " is copied as bytes");           \
        static_assert(sizeof(TYPE) == (STORED_BYTES), #TYPE " has no padding beyond its stored fields"); \
        static const bool value = true;                                                                \
    }
