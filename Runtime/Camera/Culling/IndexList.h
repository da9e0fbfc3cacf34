#pragma once
// The lists culling works on and produces. A RendererCullData is one list of
// scene nodes with their bounds; a camera culls five of them (by index:
// static nodes known to the occlusion data, dynamic nodes, scene-wide
// intermediate renderers, the camera's own intermediate renderers, nodes a
// module supplies for the camera). An IndexList holds visible indices
// relative to its list. CullingOutput holds one IndexList per list.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"

struct SceneNode;

enum CullingListIndex
{
    kStaticRenderers = 0,
    kDynamicRenderers = 1,
    kSceneIntermediateRenderers = 2,
    kCameraIntermediateRenderers = 3,
    kTreeRenderers = 4,
    kVisibleListCount = 5
};

struct RendererCullData
{
    const AABB* bounds = nullptr;
    const SceneNode* nodes = nullptr;
    int32_t rendererCount = 0;
};

class IndexList
{
public:
    IndexList() {}
    IndexList(uint32_t* i, int32_t s, int32_t reserved) : indices(i), size(s), reservedSize(reserved) {}
    uint32_t& operator[](int i) { return indices[i]; }
    const uint32_t& operator[](int i) const { return indices[i]; }

    uint32_t* indices = nullptr;
    int32_t size = 0;
    int32_t reservedSize = 0;
};

namespace Umbra { class Visibility; class Tome; class ShadowCuller; class OcclusionBuffer; }

struct CullingOutput
{
    IndexList visible[kVisibleListCount];
    bool useOcclusionCulling = false;
    Umbra::Visibility* umbraVisibility = nullptr;
};

// capacity indices with the job temporary label, 16-byte aligned, size 0.
void InitIndexList(IndexList& list, uint32_t capacity);
void DestroyIndexList(IndexList& list);
// All five lists sized from the five renderer counts.
void CreateCullingOutput(const RendererCullData* renderers, CullingOutput& output);
void DestroyCullingOutput(CullingOutput& output);
