#pragma once
// Says that a type's stored form is its memory image: fixed-width fields in
// declaration order with no padding, in the machine's byte order. A reader
// of the machine's own byte order may then take a whole array of it in one
// copy (the streamed binary reader does). The math types specialise it for
// their plain records, so that they need nothing of the serialization layer.
#include <cstddef>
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

// The width of every field of a memory-image type when all of its fields
// are 4-byte words (0 otherwise): a reader of the other byte order may then
// take a whole array in one copy and reverse each word in one pass. Claimed
// with KORVI_STORED_AS_MEMORY_IMAGE_OF_WORDS; each claim has a test that
// reads a swapped array both ways (in one block and field by field).
template<class T>
struct StoredFieldBytes
{
    static const size_t value = 0;
};

#define KORVI_STORED_AS_MEMORY_IMAGE_OF_WORDS(TYPE, STORED_BYTES)                                  \
    KORVI_STORED_AS_MEMORY_IMAGE(TYPE, STORED_BYTES);                                            \
    template<> struct StoredFieldBytes<TYPE>                                                     \
    {                                                                                            \
        static_assert((STORED_BYTES) % 4 == 0 && alignof(TYPE) == 4, #TYPE " is a run of words"); \
        static const size_t value = 4;                                                           \
    }
