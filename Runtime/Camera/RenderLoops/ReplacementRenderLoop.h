#pragma once
// The depth pass and the replacement-shader pass of a camera's scene: the
// camera draws its depth texture and its depth-normals texture with them.
// Main thread.
#include <cstdint>
#include <string>
#include "Runtime/Utilities/dynamic_array.h"

class Matrix4x4f;
class RenderNodeQueue;
class Shader;
class SharedRendererScene;
struct ShaderPassContext;
struct ShaderReplaceData;

// One material slot of a node to draw, with its packed order (bits from the
// lowest: 16-19 material index, 20-35 geometry id, 36-40 material-key bits
// 1-5, 41-50 the top ten bits of the distance, 51-58 static batch index,
// 59-63 sub-shader index; the rest zero).
struct RODataDepthPass
{
    uint64_t sortKey;
    int32_t nodeIndex;
    int32_t subShaderIndex;
    // The replacement shader when there is one, else the material's.
    Shader* shader;
    int32_t materialIndex;
    float lodFade;
};

struct RODataReplacement
{
    RODataDepthPass base;
    // The node's sorting layer and order.
    uint32_t sortingKey;
    uint16_t canvasSortIndex;
};

uint64_t MakeDepthPassSortKey(int materialIndex, int geometryID, int materialKey, float distance, int staticBatchIndex, int subShaderIndex);

// The key, unsigned ascending.
struct ROSorterDepthPass
{
    bool operator()(const RODataDepthPass& a, const RODataDepthPass& b) const;
};
// The sorting key, then the key, then the larger canvas sort index first.
struct ROSorterReplacement
{
    bool operator()(const RODataReplacement& a, const RODataReplacement& b) const;
};

// The records of the opaque slots (queue 2500 or less, not shadows-only)
// that have a sub-shader and a shadow-caster pass, distances along the view.
void PrepareDepthPass(const RenderNodeQueue& queue, const ShaderReplaceData& replaceData, const Matrix4x4f& worldToCamera,
                      dynamic_array<RODataDepthPass>& out);
// The records of every slot whose material has a sub-shader for the tag.
void PrepareReplacementPass(const RenderNodeQueue& queue, Shader* shader, int tagID, const Matrix4x4f& worldToCamera,
                            dynamic_array<RODataReplacement>& out);

// Every opaque node of the scene's queue with its shadow-caster pass.
void RenderSceneDepthPass(const SharedRendererScene& scene, const ShaderReplaceData& replaceData, bool disableDynamicBatching,
                          ShaderPassContext& passContext);
// Every node drawn with the sub-shader of shader that matches its material's
// value of tag (an empty tag takes the first sub-shader).
void RenderSceneShaderReplacement(const SharedRendererScene& scene, Shader* shader, const std::string& tag, ShaderPassContext& passContext);
