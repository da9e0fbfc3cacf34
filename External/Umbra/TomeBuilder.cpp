/*
 * Writes the binary tome that the loader in Umbra.cpp reads, and makes a corridor scene and a
 * camera matrix to exercise it. Records are gathered in three vectors, and Build lays them out as
 * header, objects, clusters and gates, with no padding between them. Damage is applied last, by
 * overwriting bytes of the finished output, so its fixed offsets must follow the layout that
 * TomeLoader::validate expects.
 */
#include "External/Umbra/TomeBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Umbra
{
namespace
{
    // Lowest byte first whatever the host's byte order, to match ReadU32 in the loader: 0x01020304
    // is stored as 04 03 02 01.
    void PutU32(std::vector<uint8_t>& out, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    }
    void PutF32(std::vector<uint8_t>& out, float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        PutU32(out, bits);
    }
    void PutBox(std::vector<uint8_t>& out, const Vector3& min, const Vector3& max)
    {
        for (float f : min.v)
            PutF32(out, f);
        for (float f : max.v)
            PutF32(out, f);
    }
    void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
    void SetF32(std::vector<uint8_t>& out, size_t at, float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        SetU32(out, at, bits);
    }
}

int TomeBuilder::AddObject(uint32_t userID, const Vector3& min, const Vector3& max)
{
    m_Objects.push_back({ userID, { min, max } });
    return int(m_Objects.size()) - 1;
}

int TomeBuilder::AddCluster(const Vector3& min, const Vector3& max)
{
    m_Clusters.push_back({ min, max });
    return int(m_Clusters.size()) - 1;
}

int TomeBuilder::AddGate(uint32_t userID, const Vector3& min, const Vector3& max, uint32_t clusterA, uint32_t clusterB)
{
    m_Gates.push_back({ userID, { min, max }, clusterA, clusterB });
    return int(m_Gates.size()) - 1;
}

std::vector<uint8_t> TomeBuilder::Build(TomeCorruption corruption) const
{
    // Works on a copy, so records added for a corruption do not stay in the builder and the next
    // Build starts from the same data.
    TomeBuilder tome = *this;
    const Vector3 zero = { { 0, 0, 0 } };
    const Vector3 one = { { 1, 1, 1 } };
    if (corruption == kCorruptNaNBox && tome.m_Objects.empty())
        tome.AddObject(0, zero, one);
    // The gate case needs a cluster too: the gate added below names cluster 0 on both sides, so
    // the index damaged later is its one bad value.
    if ((corruption == kCorruptInvertedBox || corruption == kCorruptGateCluster) && tome.m_Clusters.empty())
        tome.AddCluster(zero, one);
    if (corruption == kCorruptGateCluster && tome.m_Gates.empty())
        tome.AddGate(0, zero, one, 0, 0);

    // Sections follow one another without gaps. With a 48-byte header, 1 object (28 bytes), 2
    // clusters (24 each) and 1 gate (36), they start at 48, 76 and 124, and the size is 160.
    const uint32_t objectOffset = kTomeHeaderSize;
    const uint32_t clusterOffset = objectOffset + uint32_t(tome.m_Objects.size()) * kTomeObjectSize;
    const uint32_t gateOffset = clusterOffset + uint32_t(tome.m_Clusters.size()) * kTomeClusterSize;
    const uint32_t size = gateOffset + uint32_t(tome.m_Gates.size()) * kTomeGateSize;

    std::vector<uint8_t> out;
    out.reserve(size);
    // Twelve words in the order of the loader's HeaderField, the last two zero. They must fill
    // kTomeHeaderSize exactly, because objectOffset points there.
    PutU32(out, kTomeMagic);
    PutU32(out, kTomeVersion);
    PutU32(out, size);
    PutU32(out, 0);
    PutU32(out, uint32_t(tome.m_Objects.size()));
    PutU32(out, objectOffset);
    PutU32(out, uint32_t(tome.m_Clusters.size()));
    PutU32(out, clusterOffset);
    PutU32(out, uint32_t(tome.m_Gates.size()));
    PutU32(out, gateOffset);
    PutU32(out, 0);
    PutU32(out, 0);
    for (const Object& object : tome.m_Objects)
    {
        PutU32(out, object.userID);
        PutBox(out, object.box.min, object.box.max);
    }
    for (const Box& cluster : tome.m_Clusters)
        PutBox(out, cluster.min, cluster.max);
    for (const Gate& gate : tome.m_Gates)
    {
        PutU32(out, gate.userID);
        PutBox(out, gate.box.min, gate.box.max);
        PutU32(out, gate.a);
        PutU32(out, gate.b);
    }

    // Header positions are word numbers times four: 4 is the version, 8 the size, 16 and 20 the
    // object count and offset, 32 the gate count. In a gate record, 28 is the first cluster index,
    // after the 4-byte ID and the 24-byte box.
    switch (corruption)
    {
    case kCorruptMagic: out[0] ^= 0xFF; break;
    case kCorruptVersion: SetU32(out, 4, kTomeVersion + 1); break;
    case kCorruptSizeField: SetU32(out, 8, size + 1); break;
    case kCorruptTruncate: out.resize(out.size() - 1); break;
    // With the count forced to 1, a record at this offset ends one byte past the block, even if
    // the tome had no objects.
    case kCorruptObjectOffset: SetU32(out, 20, size - kTomeObjectSize + 1); SetU32(out, 16, 1); break;
    case kCorruptCountHuge: SetU32(out, 32, kMaxTomeCount + 1); break;
    case kCorruptGateCluster: SetU32(out, gateOffset + 28, uint32_t(tome.m_Clusters.size())); break;
    case kCorruptNaNBox: SetF32(out, objectOffset + 4, std::numeric_limits<float>::quiet_NaN()); break;
    case kCorruptInvertedBox: SetF32(out, clusterOffset, tome.m_Clusters[0].max.v[0] + 1.0f); break;
    case kCorruptNone:
    case kCorruptionCount: break;
    }
    return out;
}
std::vector<uint8_t> BuildChainTome(int clusterCount, ChainOrder order, int objectCount)
{
    TomeBuilder builder;
    if (clusterCount < 1)
        clusterCount = 1;
    // Cell 0 holds the camera (and the origin); the others share 80 units
    // of depth from z = -0.5 on, past the test camera's near plane from
    // either and inside its far plane.
    const float depth = 80.0f / float(clusterCount), front = -0.5f;
    builder.AddCluster({ { -2, -2, front } }, { { 2, 2, 1 } });
    // Neighbouring cells share a face. With 4 cells depth is 20, and cell 1 runs from z = -20.5 to
    // -0.5.
    for (int c = 1; c < clusterCount; ++c)
        builder.AddCluster({ { -2, -2, front - depth * float(c) } }, { { 2, 2, front - depth * float(c - 1) } });
    std::vector<int> gates;
    for (int g = 0; g + 1 < clusterCount; ++g)
        gates.push_back(g);
    if (order == kChainReversed)
        std::reverse(gates.begin(), gates.end());
    else if (order == kChainShuffled)
    {
        // The fixed seed gives the same shuffle on every run. Draws use state >> 8 because the low
        // bits of a generator that wraps at a power of two repeat in short cycles.
        uint32_t state = 12345;
        for (size_t i = gates.size(); i > 1; --i)
        {
            state = state * 1664525u + 1013904223u;
            std::swap(gates[i - 1], gates[(state >> 8) % i]);
        }
    }
    for (int g : gates)
    {
        // The gate reaches a quarter of the depth to both sides of the face between cells g and g
        // + 1. Its user ID is g, so it tells the place in the corridor however the gates are
        // ordered.
        const float z = front - depth * float(g);
        builder.AddGate(uint32_t(g), { { -1, -1, z - depth * 0.25f } }, { { 1, 1, z + depth * 0.25f } }, uint32_t(g), uint32_t(g + 1));
    }
    for (int o = 0; o < objectCount; ++o)
    {
        const float z = front - 80.0f * float(o) / float(objectCount > 0 ? objectCount : 1) - 0.5f;
        builder.AddObject(uint32_t(o), { { -0.5f, -0.5f, z - 0.1f } }, { { 0.5f, 0.5f, z + 0.1f } });
    }
    return builder.Build();
}

Vector3 ChainCameraPosition()
{
    return { { 0, 0, 0.5f } };
}

Matrix4x4 MakeTestCameraMatrix(const Vector3& position, float yawDegrees)
{
    const float n = 0.1f, f = 100.0f;
    float p[16] = {};
    p[0] = 1.0f;
    p[5] = 1.0f;
    p[10] = (f + n) / (n - f);
    p[11] = -1.0f;
    p[14] = 2.0f * f * n / (n - f);
    // The view matrix undoes the camera's turn, hence the negated angle: at 90 degrees of yaw the
    // camera looks along -x.
    const float a = -yawDegrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    float view[16] = { c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1 };
    for (int r = 0; r < 3; ++r)
        view[12 + r] = -(view[r] * position.v[0] + view[4 + r] * position.v[1] + view[8 + r] * position.v[2]);
    Matrix4x4 clip;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += p[k * 4 + row] * view[col * 4 + k];
            clip.m[col * 4 + row] = sum;
        }
    return clip;
}
} // namespace Umbra
