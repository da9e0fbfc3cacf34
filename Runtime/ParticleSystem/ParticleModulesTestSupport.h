#pragma once
// Helpers of the particle module tests: a reference generator written out
// from its definition (so expected draws are computed independently of the
// engine's own), stored forms written with their type tree and read back
// through the safe reader with a chosen version, and a stage driver that runs
// the modules of one system in the order the component calls them.
#include <gtest/gtest.h>
#include <cstdint>
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

// xorshift-128 from its definition: seed s gives the words s and then three
// times previous · 1812433253 + 1; a float draw is the low 23 bits times 2^-23.
struct ReferenceRand
{
    explicit ReferenceRand(uint32_t seed)
    {
        w[0] = seed;
        for (int i = 1; i < 4; ++i)
            w[i] = w[i - 1] * 1812433253u + 1u;
    }
    uint32_t Word()
    {
        const uint32_t t = w[0] ^ (w[0] << 11);
        w[0] = w[1];
        w[1] = w[2];
        w[2] = w[3];
        w[3] = w[3] ^ (w[3] >> 19) ^ t ^ (t >> 8);
        return w[3];
    }
    float Float() { return float(Word() & 0x7FFFFFu) / 8388608.0F; }
    uint32_t w[4];
};

// Writes stored (whose type name is the stored form's) with its tree, marks the
// root with version, and reads it into read through the safe reader.
template<class Stored, class Read>
void SafeReadAsVersion(Stored& stored, Read& read, int version)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(stored, Stored::GetTypeString(), 0, bytes, tree);
    if (version > 0)
        tree.GetMutableNode(tree.Root()).m_Version = version;
    MemoryCacheReader cacher(bytes);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, bytes.size());
    reader.Transfer(read, "Base");
    cache.End();
}

// The bytes and tree of value as the writer stores it.
struct WrittenForm
{
    template<class T>
    explicit WrittenForm(T& value)
    {
        WriteValueAndTree(value, T::GetTypeString(), 0, bytes, tree);
    }
    dynamic_array<uint8_t> bytes{kMemTempAlloc};
    TypeTree tree{kMemTempAlloc};
};
