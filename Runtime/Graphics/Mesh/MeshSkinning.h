#pragma once
// Per-vertex bone influences and the bind poses of a skinned mesh, with the
// reduced two- and one-bone forms built on first use.
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

struct BoneInfluence
{
    float weight[4] = {0, 0, 0, 0};
    int32_t boneIndex[4] = {0, 0, 0, 0};

    static const char* GetTypeString() { return "BoneInfluence"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(weight[0], "weight[0]");
        transfer.Transfer(weight[1], "weight[1]");
        transfer.Transfer(weight[2], "weight[2]");
        transfer.Transfer(weight[3], "weight[3]");
        transfer.Transfer(boneIndex[0], "boneIndex[0]");
        transfer.Transfer(boneIndex[1], "boneIndex[1]");
        transfer.Transfer(boneIndex[2], "boneIndex[2]");
        transfer.Transfer(boneIndex[3], "boneIndex[3]");
    }
};
static_assert(sizeof(BoneInfluence) == 32, "four weights and four indices");

struct BoneInfluence2
{
    float weight[2] = {0, 0};
    int32_t boneIndex[2] = {0, 0};
};
static_assert(sizeof(BoneInfluence2) == 16, "two weights and two indices");

struct MeshSkinningData
{
    dynamic_array<Matrix4x4f, 16> m_BindPose;
    dynamic_array<BoneInfluence, 16> m_Skin;
    dynamic_array<BoneInfluence2> m_CachedSkin2;
    dynamic_array<int32_t> m_CachedSkin1;

    MeshSkinningData() : m_BindPose(kMemGeometry), m_Skin(kMemGeometry), m_CachedSkin2(kMemGeometry), m_CachedSkin1(kMemGeometry) {}

    // 4: the skin; 2 and 1: the reduced forms (built when empty); any other
    // count, or no skin: null.
    const void* GetSkinInfluence(int bonesPerVertex);
    void ClearSkinCache() { m_CachedSkin2.clear(); m_CachedSkin1.clear(); }
};
