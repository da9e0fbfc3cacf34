#pragma once
// What culling and the render loops know of a renderer without touching it:
// its cached placement (TransformInfo) and the renderer state a render node
// copies (SharedRendererData), with the renderer type and the packed flag
// word they share. Plain values; any thread may read a copy.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"

class ShaderPropertySheet;

// Kinds of renderer, stored in the low 6 bits of the flag word. 1 to 8 are
// components (they have an instance ID); 9 stands for every intermediate
// renderer. Culling keeps tables for 0..9, extraction 16 slots.
enum RendererType
{
    kRendererUnknown = 0,
    kRendererMesh = 1,
    kRendererSkinnedMesh = 2,
    kRendererSprite = 3,
    kRendererLegacyParticle = 4,
    kRendererTrail = 5,
    kRendererLine = 6,
    kRendererParticleSystem = 7,
    kRendererBillboard = 8,
    kRendererIntermediate = 9,
    kRendererTypeCount = 10,
    kRendererExtractionSlots = 16,
    kRendererLastComponentType = kRendererBillboard
};

enum ShadowCastingMode { kShadowCastingOff = 0, kShadowCastingOn = 1, kShadowCastingTwoSided = 2, kShadowCastingShadowsOnly = 3 };
enum LightProbeUsage { kLightProbeUsageOff = 0, kLightProbeUsageBlendProbes = 1, kLightProbeUsageProxyVolume = 2 };
enum LightmapType { kStaticLightmap = 0, kDynamicLightmap = 1, kLightmapTypeCount = 2 };

// A stored lightmap index meaning "no lightmap" (and the one below it, "not
// lightmapped but in the lightmapping set").
enum { kLightmapIndexNone = 0xFFFF, kLightmapIndexNotLightmapped = 0xFFFE, kLightmapIndexMax = 65535 };

// The renderer flag word, bit by bit. The low two bytes are what the stored
// form keeps of them.
struct RendererFlags
{
    enum
    {
        kTypeShift = 0, kTypeMask = 0x3F,
        kShadowCastingShift = 6, kShadowCastingMask = 0x3,
        kReceiveShadowsBit = 1u << 8,
        kSkinnedMotionVectorsBit = 1u << 9,
        kMotionVectorsBit = 1u << 10,
        kVisibleInSceneBit = 1u << 11,
        kExplicitProbeBit = 1u << 12,
        kReflectionProbeUsageShift = 13, kReflectionProbeUsageMask = 0x3,
        kLightProbeUsageShift = 15, kLightProbeUsageMask = 0x3
    };

    uint32_t bits = 0;

    int GetRendererType() const { return int((bits >> kTypeShift) & kTypeMask); }
    void SetRendererType(int type) { SetField(kTypeShift, kTypeMask, uint32_t(type)); }
    int GetShadowCastingMode() const { return int((bits >> kShadowCastingShift) & kShadowCastingMask); }
    void SetShadowCastingMode(int mode) { SetField(kShadowCastingShift, kShadowCastingMask, uint32_t(mode)); }
    bool GetReceiveShadows() const { return (bits & kReceiveShadowsBit) != 0; }
    void SetReceiveShadows(bool on) { SetBit(kReceiveShadowsBit, on); }
    bool GetSkinnedMotionVectors() const { return (bits & kSkinnedMotionVectorsBit) != 0; }
    void SetSkinnedMotionVectors(bool on) { SetBit(kSkinnedMotionVectorsBit, on); }
    bool GetMotionVectors() const { return (bits & kMotionVectorsBit) != 0; }
    void SetMotionVectors(bool on) { SetBit(kMotionVectorsBit, on); }
    bool GetVisibleInScene() const { return (bits & kVisibleInSceneBit) != 0; }
    void SetVisibleInScene(bool on) { SetBit(kVisibleInSceneBit, on); }
    bool GetExplicitProbe() const { return (bits & kExplicitProbeBit) != 0; }
    void SetExplicitProbe(bool on) { SetBit(kExplicitProbeBit, on); }
    int GetReflectionProbeUsage() const { return int((bits >> kReflectionProbeUsageShift) & kReflectionProbeUsageMask); }
    void SetReflectionProbeUsage(int usage) { SetField(kReflectionProbeUsageShift, kReflectionProbeUsageMask, uint32_t(usage)); }
    int GetLightProbeUsage() const { return int((bits >> kLightProbeUsageShift) & kLightProbeUsageMask); }
    void SetLightProbeUsage(int usage) { SetField(kLightProbeUsageShift, kLightProbeUsageMask, uint32_t(usage)); }

private:
    void SetBit(uint32_t bit, bool on) { bits = on ? (bits | bit) : (bits & ~bit); }
    void SetField(uint32_t shift, uint32_t mask, uint32_t value) { bits = (bits & ~(mask << shift)) | ((value & mask) << shift); }
};

// The bounds first: a render node keeps them on its second cache line,
// where the passes over every node read them with the sort key and flags.
struct TransformInfo
{
    AABB worldAABB;
    int32_t transformType = 0;  // TransformType bits
    Matrix4x4f worldMatrix = Matrix4x4f::identity;
    AABB localAABB;
    Matrix4x4f prevWorldMatrix = Matrix4x4f::identity;
};

// Sorting layer value and sorting order, each a signed 16-bit value shifted
// by 0x8000 so that the key compares as unsigned: layer in the high half.
inline uint32_t MakeSortingKey(int sortingLayerValue, int sortingOrder)
{
    return (uint32_t(uint16_t(int16_t(sortingLayerValue)) ^ 0x8000u) << 16) | (uint32_t(uint16_t(int16_t(sortingOrder)) ^ 0x8000u));
}
enum : uint32_t { kDefaultSortingKey = 0x80008000u };

// What the passes over every render node read comes first (custom
// properties, sort key, flags, lightmap indices, then the bounds of
// transformInfo).
struct SharedRendererData
{
    // One reference held while a node keeps it; null without custom properties.
    ShaderPropertySheet* customProperties = nullptr;
    uint32_t sortingKey = kDefaultSortingKey;
    RendererFlags flags;
    uint16_t lightmapIndex[kLightmapTypeCount] = { kLightmapIndexNone, kLightmapIndexNone };
    int32_t lightProbeHint = -1;
    TransformInfo transformInfo;
    Vector4f lightmapST[kLightmapTypeCount] = { Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0) };

    int GetRendererType() const { return flags.GetRendererType(); }
};
