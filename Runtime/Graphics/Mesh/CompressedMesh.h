#pragma once
// The lossy stored form of a mesh: every attribute quantised and packed into
// bit streams. Bit k of a stream is bit k % 8 of byte k / 8; a value of b bits
// takes b consecutive bits, least significant first, with no padding.
//
// Damaged stored data: Decompress checks every packed array (byte length
// against item count × bit size, bit sizes 0..32, item counts against the
// vertex count and channel dimensions, index values against the vertex
// count, the skin walk against its arrays) before anything is unpacked; a
// record that fails leaves the mesh unchanged and logs "Corrupt compressed mesh".
#include <cstdint>
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

struct PackedIntVector
{
    uint32_t m_NumItems = 0;
    uint8_t m_BitSize = 0;
    dynamic_array<uint8_t> m_Data;

    PackedIntVector() : m_Data(kMemGeometry) {}
    // Bit size: enough for the largest value (at least 1, at most 32).
    void PackInts(const uint32_t* values, uint32_t count);
    void PackInts(const uint16_t* values, uint32_t count);
    // Reads m_NumItems values; the caller has checked IsConsistent.
    void UnpackInts(uint32_t* out) const;
    void UnpackInts(uint16_t* out) const;
    // The stored byte length and bit size fit the item count.
    bool IsConsistent() const;

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }
};

struct PackedFloatVector
{
    uint32_t m_NumItems = 0;
    float m_Range = 0.0F;
    float m_Start = 0.0F;
    uint8_t m_BitSize = 0;
    dynamic_array<uint8_t> m_Data;

    PackedFloatVector() : m_Data(kMemGeometry) {}
    // chunkCount chunks of itemsPerChunk floats, chunkStride bytes apart.
    // adjustBitSize adds ceil(log2(range)) bits; the result is held to 1..32.
    void PackFloats(const float* data, int itemsPerChunk, int chunkStride, int chunkCount, int bitSize, bool adjustBitSize);
    // From item startItem on; chunkCount -1: all items. The caller has checked IsConsistent.
    void UnpackFloats(float* out, int itemsPerChunk, int chunkStride, int startItem = 0, int chunkCount = -1) const;
    bool IsConsistent() const;

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Range, "m_Range");
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }
};

struct Quaternionf;

// Quaternions in 32 bits each: 3 flag bits (index of the largest component,
// +4 when it is negative), then the other three components in ascending
// order, 9 bits for the one after the largest and 10 for the others. The
// largest component is rebuilt from the unit length; values are neither
// renormalised nor sign-flipped when packed.
struct PackedQuatVector
{
    uint32_t m_NumItems = 0;
    dynamic_array<uint8_t> m_Data;

    PackedQuatVector() : m_Data(kMemGeometry) {}
    void PackQuats(const Quaternionf* quaternions, uint32_t count);
    // Reads m_NumItems quaternions; the caller has checked IsConsistent.
    void UnpackQuats(Quaternionf* out) const;
    // The stored byte length holds the item count.
    bool IsConsistent() const;

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
    }
};

// Bits per component of each attribute group; -1 everywhere for level 0.
struct CompressedMeshQuality
{
    int32_t vertexBits;
    int32_t normalBits;
    int32_t uvBits;
    int32_t colorBits;
};

class CompressedMesh
{
public:
    PackedFloatVector m_Vertices;
    PackedFloatVector m_UV;
    PackedFloatVector m_Normals;
    PackedFloatVector m_Tangents;
    PackedIntVector m_Weights;
    PackedIntVector m_NormalSigns;
    PackedIntVector m_TangentSigns;
    PackedFloatVector m_FloatColors;
    PackedIntVector m_BoneIndices;
    PackedIntVector m_Triangles;
    uint32_t m_UVInfo = 0;

    static CompressedMeshQuality GetQuality(int meshCompression);

    // Packs the mesh's vertices, indices and skin at the given quality.
    void Compress(const Mesh& mesh, const CompressedMeshQuality& quality);
    // Fills the mesh's geometry and sub-mesh ranges from the record; checks
    // the record first and leaves the mesh unchanged when it fails.
    bool Decompress(Mesh& mesh) const;
    // The checks Decompress runs; null or what is wrong.
    const char* FindBrokenInvariant() const;

    static const char* GetTypeString() { return "CompressedMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_Normals, "m_Normals");
        transfer.Transfer(m_Tangents, "m_Tangents");
        transfer.Transfer(m_Weights, "m_Weights");
        transfer.Transfer(m_NormalSigns, "m_NormalSigns");
        transfer.Transfer(m_TangentSigns, "m_TangentSigns");
        transfer.Transfer(m_FloatColors, "m_FloatColors");
        transfer.Transfer(m_BoneIndices, "m_BoneIndices");
        transfer.Transfer(m_Triangles, "m_Triangles");
        transfer.Transfer(m_UVInfo, "m_UVInfo");
    }
};
