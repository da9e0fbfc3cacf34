#pragma once
// Memory streams for cooked meshes: an output stream that grows through the
// layer's allocator, and an input stream over bytes the caller keeps alive.
#include "External/PhysX/PxPhysicsAPI.h"

namespace korvipx
{
class PxDefaultMemoryOutputStream : public PxOutputStream
{
public:
    PxDefaultMemoryOutputStream() = default;
    ~PxDefaultMemoryOutputStream() override;
    PxDefaultMemoryOutputStream(const PxDefaultMemoryOutputStream&) = delete;
    PxDefaultMemoryOutputStream& operator=(const PxDefaultMemoryOutputStream&) = delete;
    PxU32 write(const void* src, PxU32 count) override;
    PxU32 getSize() const { return m_Size; }
    PxU8* getData() const { return m_Data; }
private:
    PxU8* m_Data = nullptr;
    PxU32 m_Size = 0;
    PxU32 m_Capacity = 0;
};

class PxDefaultMemoryInputData : public PxInputStream
{
public:
    PxDefaultMemoryInputData(const PxU8* data, PxU32 length) : m_Data(data), m_Length(length) {}
    PxU32 read(void* dest, PxU32 count) override;
    PxU32 getLength() const { return m_Length; }
    PxU32 tell() const { return m_Position; }
private:
    const PxU8* m_Data;
    PxU32 m_Length;
    PxU32 m_Position = 0;
};
} // namespace korvipx
