#pragma once
// A growable byte store for results whose size is not known up front: a
// chain of blocks, each twice the size of the one before, so appending never
// moves what is stored; Collapse copies everything into one buffer at the end.
#include <cstddef>
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

class CustomArray
{
public:
    explicit CustomArray(size_t startSize = 4096);
    ~CustomArray();
    CustomArray(const CustomArray&) = delete;
    CustomArray& operator=(const CustomArray&) = delete;

    CustomArray& StoreU32(uint32_t value);
    // Forgets everything stored (the blocks are released).
    void Clear();
    size_t GetSize() const { return m_Used; }
    // Copies the stored bytes in order into destination and returns it; with
    // null, into the array's own buffer of exactly the stored size (replacing
    // the previous one; null when nothing is stored).
    void* Collapse(void* destination = nullptr);

private:
    struct Block
    {
        dynamic_array<uint8_t> bytes{kMemGeometry};
        size_t used = 0;
    };
    dynamic_array<Block*> m_Blocks{kMemGeometry};
    dynamic_array<uint8_t> m_Collapsed{kMemGeometry};
    size_t m_StartSize;
    size_t m_Used;

};
