/*
 * Merges vertices with equal positions, and matching bone influences if given, by compacting the
 * arrays in place and renumbering the triangles. Kept vertices are chained in a hash table by
 * position, so each vertex is compared only with those in its bucket. For positions A, B, A, C the
 * remap is 0, 1, 0, 2 and three vertices remain.
 */
#include "Runtime/Misc/WeldVertexArray.h"
#include <cmath>
#include <cstring>

namespace
{
    const float kWeightTolerance = 1e-6f;

    uint32_t FloatBits(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    uint32_t HashPosition(const Vector3f& p)
    {
        // The mask drops the sign bits, which the odd factors leave in bit 31. So 0.0 and -0.0,
        // which compare equal, share a bucket.
        uint32_t h = (FloatBits(p.x) + 11u * FloatBits(p.y) - 17u * FloatBits(p.z)) & 0x7fffffffu;
        h ^= (h >> 12) ^ (h >> 22);
        return h;
    }

    bool SameInfluence(const BoneInfluence& a, const BoneInfluence& b)
    {
        for (int i = 0; i < 4; i++)
            if (std::fabs(a.weight[i] - b.weight[i]) > kWeightTolerance || a.boneIndex[i] != b.boneIndex[i])
                return false;
        return true;
    }
}

bool WeldVertexArray(dynamic_array<Vector3f>& positions, dynamic_array<BoneInfluence>& influences,
                     dynamic_array<uint32_t>& triangles, dynamic_array<int>& remap)
{
    const size_t count = positions.size();
    // Influences of a different count are ignored and left untouched.
    const bool skinned = !influences.empty() && influences.size() == count;
    size_t buckets = 1;
    // A power of two lets the hash be masked: 5 vertices give 8 buckets.
    while (buckets < count)
        buckets <<= 1;

    // Bucket heads and chain links in one temporary block.
    dynamic_array<int> links(kMemTempAlloc);
    links.resize_uninitialized(buckets + count);
    int* heads = links.data();
    int* next = links.data() + buckets;
    for (size_t i = 0; i < buckets; i++)
        heads[i] = -1;
    remap.resize_uninitialized(count);

    size_t kept = 0;
    for (size_t j = 0; j < count; j++)
    {
        const Vector3f p = positions[j];
        const size_t bucket = HashPosition(p) & (buckets - 1);
        int match = -1;
        for (int g = heads[bucket]; g != -1; g = next[g])
        {
            const Vector3f& q = positions[g];
            // A NaN coordinate equals nothing, so such a vertex is always kept.
            if (q.x == p.x && q.y == p.y && q.z == p.z && (!skinned || SameInfluence(influences[g], influences[j])))
            {
                match = g;
                break;
            }
        }
        if (match != -1)
        {
            remap[j] = match;
            continue;
        }
        // kept never exceeds j, so no unread vertex is overwritten.
        positions[kept] = p;
        if (skinned)
            influences[kept] = influences[j];
        remap[j] = static_cast<int>(kept);
        next[kept] = heads[bucket];
        heads[bucket] = static_cast<int>(kept);
        kept++;
    }

    // Nothing merged: the remap is the identity and the triangles stay valid.
    if (kept == count)
        return false;
    positions.resize_uninitialized(kept);
    if (skinned)
        influences.resize_uninitialized(kept);
    for (uint32_t& index : triangles)
        if (index < count)
            index = static_cast<uint32_t>(remap[index]);
    return true;
}

bool WeldVertexArray(dynamic_array<Vector3f>& positions, dynamic_array<uint32_t>& triangles, dynamic_array<int>& remap)
{
    // An empty influence array turns the influence comparison off.
    dynamic_array<BoneInfluence> none(kMemTempAlloc);
    return WeldVertexArray(positions, none, triangles, remap);
}
