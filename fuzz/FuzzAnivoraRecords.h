#pragma once
// Reading an animation-core record in a fuzz target: through the streamed
// reader in either byte order, or through the type-checked reader against
// the record's own type tree (whose root version can be set to an older
// one), with the core allocator as the transfers' user data.
#include <cstddef>
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"
#include "fuzz/FuzzRecordReading.h"

namespace fuzz_anivora
{
    // The first byte of an input: the record (bits 0-2), the type-checked
    // reader (bit 3) and the swapped byte order (bit 4); the rest are the
    // record's bytes.
    struct RecordInput
    {
        int record = 0;
        bool typed = false;
        bool swap = false;
        dynamic_array<uint8_t> bytes{kMemTempAlloc};
    };

    // False for an empty input.
    inline bool DecodeRecordInput(const uint8_t* data, size_t size, RecordInput& input)
    {
        if (size < 1)
            return false;
        input.record = data[0] & 7;
        input.typed = (data[0] & 8) != 0;
        input.swap = (data[0] & 16) != 0;
        input.bytes.assign(data + 1, data + size);
        return true;
    }

    template<class T>
    void Read(T& value, dynamic_array<uint8_t>& bytes, bool typed, bool swap, anivora::memory::Allocator& allocator, int version = 0)
    {
        FuzzReadRecord(value, bytes, typed, swap, &allocator, version);
    }
}
