#pragma once
// MemoryStream: the kit's input and output stream over memory, which cooking
// writes and mesh creation reads. A stream handed through IPhysics as a
// PhysicsModuleStream is made with KORVI_NEW under the physics label and
// deleted by IPhysics::DeleteMemoryStream.
#include <cstdint>
#include "External/PhysX/PxPhysicsAPI.h"

// Borrowed (over given bytes: capacity = size, nothing freed) or owned (a
// null pointer: a buffer of the size, file label, grown by writes).
class MemoryStream : public korvipx::PxOutputStream, public korvipx::PxInputStream
{
public:
    MemoryStream(uint8_t* data, uint32_t size);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // Borrowed streams read up to their capacity; owned ones up to what was
    // written (the rest of their buffer holds nothing yet).
    korvipx::PxU32 read(void* dest, korvipx::PxU32 count) override;
    // Grows by max(4096, 2 * count) for writes above 4096 bytes, else by
    // 4096; 0 (nothing written) when the size would pass 32 bits.
    korvipx::PxU32 write(const void* src, korvipx::PxU32 count) override;

    uint8_t* GetData() const { return m_Data; }
    uint32_t GetLength() const { return m_Length; }
    uint32_t GetCapacity() const { return m_Capacity; }
    bool OwnsData() const { return m_Owned; }

private:
    bool m_Owned;
    uint32_t m_Position;
    uint32_t m_Length;
    uint32_t m_Capacity;
    uint8_t* m_Data;
};
