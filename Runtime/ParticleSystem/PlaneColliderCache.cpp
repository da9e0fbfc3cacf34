/*
 * Turns a position, a direction and a cell size into one 64-bit key and keeps planes with two
 * integers under such keys in a sparsehash table. Find and Replace take the same path: refuse an
 * unusable cell size, compute the key, refuse it if the table reserves it, and only then touch the
 * table. The cell size is not part of the key: x = 0.5 at size 1 and x = 5 at size 10 share cell
 * 0, so one size has to be kept between clears.
 */
#include "Runtime/ParticleSystem/PlaneColliderCache.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include <sparsehash/dense_hash_map>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/MurmurHash.h"

namespace
{
    const uint64_t kPlaneCacheHashSeed = 0xDEADBEEF186726FEULL;
    const size_t kPlaneCacheInitialBuckets = 32;

    // Keys are hashes already.
    struct IdentityHash
    {
        size_t operator()(uint64_t key) const { return static_cast<size_t>(key); }
    };

    // floor(coordinate / cellSize) converted with saturation (NaN → 0). In
    // range it truncates and steps down below a negative fraction: the
    // general floor of a float costs more than the rest of the key where the
    // machine has no rounding instruction.
    int32_t Cell(float coordinate, float cellSize)
    {
        const float q = coordinate / cellSize;
        if (q > -2147483648.0F && q < 2147483648.0F)
        {
            const int32_t i = int32_t(q);
            // The truncated value is exact as a float, so it exceeds q only when a negative
            // fraction was cut off: -0.5 truncates to 0 and becomes -1. Floats close to -2^31 have
            // no fraction, so i - 1 cannot overflow.
            return float(i) > q ? i - 1 : i;
        }
        return SaturatingFloatToInt<int32_t>(q);
    }

    // Ties go to x, then y, and a zero component counts as negative, so a zero vector gives 1.
    uint32_t DirectionCode(const Vector3f& d)
    {
        const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
        if (ax >= ay && ax >= az)
            return d.x > 0.0F ? 0u : 1u;
        if (ay >= az)
            return d.y > 0.0F ? 2u : 3u;
        return d.z > 0.0F ? 4u : 5u;
    }

    bool UsableCellSize(float cellSize) { return std::isfinite(cellSize) && cellSize > 0.0F; }
}

uint64_t ComputeHash(const Vector3f& position, const Vector3f& direction, float cellSize)
{
    const int32_t cell[3] = {Cell(position.x, cellSize), Cell(position.y, 4.0F * cellSize), Cell(position.z, cellSize)};
    // Little-endian bytes on every host, so keys agree with the target's.
    unsigned char bytes[12];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(bytes, cell, sizeof(bytes));
#else
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<unsigned char>(static_cast<uint32_t>(cell[i]) >> (8 * b));
#endif
    // The code is at most 5, so the XOR changes only the low three bits and the six directions of
    // one cell always get different keys.
    return MurmurHash64A(bytes, sizeof(bytes), kPlaneCacheHashSeed) ^ DirectionCode(direction);
}

uint64_t PlaneColliderCache_dense_hashmap::EmptyKey()
{
    // All three quotients saturate to INT32_MAX, even y after its division by 4, and the tied
    // direction gives code 0.
    return ComputeHash(Vector3f(FLT_MAX, FLT_MAX, FLT_MAX), Vector3f(FLT_MAX, FLT_MAX, FLT_MAX), 1.0F);
}

uint64_t PlaneColliderCache_dense_hashmap::DeletedKey()
{
    // FLT_MIN is the smallest positive normal float, so the cells are 0, 0, 0 and the direction
    // code is 0.
    return ComputeHash(Vector3f(FLT_MIN, FLT_MIN, FLT_MIN), Vector3f(FLT_MIN, FLT_MIN, FLT_MIN), 1.0F);
}

struct PlaneColliderCache_dense_hashmap::Map
{
    typedef google::dense_hash_map<uint64_t, PlaneData, IdentityHash, std::equal_to<uint64_t>,
                                   stl_allocator<std::pair<const uint64_t, PlaneData>, kMemSTLId, 16>>
        Table;
    Map() : table(kPlaneCacheInitialBuckets), emptyKey(EmptyKey()), deletedKey(DeletedKey())
    {
        // dense_hash_map needs its empty key before any lookup or insertion, and the deleted key
        // must differ from it.
        table.set_empty_key(emptyKey);
        table.set_deleted_key(deletedKey);
    }
    bool IsMarker(uint64_t key) const { return key == emptyKey || key == deletedKey; }

    Table table;
    uint64_t emptyKey;
    uint64_t deletedKey;
};

PlaneColliderCache_dense_hashmap::PlaneColliderCache_dense_hashmap() : m_Map(KORVI_NEW(Map, kMemParticles)) {}

PlaneColliderCache_dense_hashmap::~PlaneColliderCache_dense_hashmap() { KORVI_DELETE(m_Map, kMemParticles); }

bool PlaneColliderCache_dense_hashmap::Find(const Vector3f& position, const Vector3f& direction, Plane& plane, int& value0,
                                            int& value1, float cellSize) const
{
    if (!UsableCellSize(cellSize))
        return false;
    const uint64_t key = ComputeHash(position, direction, cellSize);
    if (m_Map->IsMarker(key))
        return false;
    Map::Table::const_iterator it = m_Map->table.find(key);
    if (it == m_Map->table.end())
        return false;
    plane = it->second.plane;
    value0 = it->second.value0;
    value1 = it->second.value1;
    return true;
}

bool PlaneColliderCache_dense_hashmap::Replace(const Vector3f& position, const Vector3f& direction, const Plane& plane, int value0,
                                               int value1, float cellSize)
{
    if (!UsableCellSize(cellSize))
        return false;
    const uint64_t key = ComputeHash(position, direction, cellSize);
    if (m_Map->IsMarker(key))
        return false;
    // Inserts a default entry when the key is absent, so all three fields are assigned in either
    // case.
    PlaneData& entry = m_Map->table[key];
    entry.plane = plane;
    entry.value0 = value0;
    entry.value1 = value1;
    return true;
}

void PlaneColliderCache_dense_hashmap::Clear()
{
    m_Map->table.clear();
    // Asks for the same size as the constructor; the marker keys survive clearing and are not set
    // again.
    m_Map->table.resize(kPlaneCacheInitialBuckets);
}

size_t PlaneColliderCache_dense_hashmap::Size() const { return m_Map->table.size(); }
