#pragma once
// A growable sequence stored in fixed blocks of kBlockSize elements, each
// block a dynamic_array made on first need: growing never moves an element,
// so references into it stay valid while it grows.
#include <cstddef>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/dynamic_array.h"

template<class T, size_t kBlockSize = 1024>
class dynamic_block_vector
{
public:
    explicit dynamic_block_vector(const MemLabelId& label = kMemDefault) : m_Label(label), m_Blocks(label), m_Size(0) {}
    ~dynamic_block_vector() { clear(); }
    dynamic_block_vector(const dynamic_block_vector&) = delete;
    dynamic_block_vector& operator=(const dynamic_block_vector&) = delete;

    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }

    T& operator[](size_t index) { return (*m_Blocks[index / kBlockSize])[index % kBlockSize]; }
    const T& operator[](size_t index) const { return (*m_Blocks[index / kBlockSize])[index % kBlockSize]; }

    T& push_back(const T& value = T())
    {
        resize(m_Size + 1);
        T& slot = (*this)[m_Size - 1];
        slot = value;
        return slot;
    }

    // Shrinking frees the blocks that become empty.
    void resize(size_t size)
    {
        const size_t blocks = (size + kBlockSize - 1) / kBlockSize;
        while (m_Blocks.size() > blocks)
        {
            KORVI_DELETE(m_Blocks.back(), m_Label);
            m_Blocks.pop_back();
        }
        while (m_Blocks.size() < blocks)
        {
            dynamic_array<T>* block = KORVI_NEW(dynamic_array<T>, m_Label)(m_Label);
            block->reserve(kBlockSize);
            m_Blocks.push_back(block);
        }
        for (size_t b = 0; b < blocks; b++)
        {
            const size_t inBlock = (b + 1 < blocks || size % kBlockSize == 0) ? kBlockSize : size % kBlockSize;
            m_Blocks[b]->resize_initialized(inBlock);
        }
        m_Size = size;
    }

    void clear() { resize(0); }

private:
    MemLabelId m_Label;
    dynamic_array<dynamic_array<T>*> m_Blocks;
    size_t m_Size;
};
