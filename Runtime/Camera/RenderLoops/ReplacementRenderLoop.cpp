// The depth pass and the replacement pass: every node of a camera's queue
// drawn with another shader than its own (its shadow-caster pass, or the
// passes of a replacement shader chosen by a tag), ordered by one packed
// 64-bit key so consecutive records share state and batch. Jobs run inline
// in this player, so the one render job runs on the calling thread.
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/QSort.h"

namespace
{
    const ProfilerInformation kDepthPassSortMarker("DepthPass.Sort");
    const ProfilerInformation kReplacementPassSortMarker("DepthPass.Sort");
    const ProfilerInformation kDepthPassJobMarker("DepthPass.Job");
    const ProfilerInformation kReplacementPassJobMarker("ReplacementPass.Job");
    // Queues above this are transparent and never reach the depth texture.
    enum { kLastOpaqueQueue = 2500 };
    enum { kShadowProjectionStableFit = 1 };
}

// Packs the fields so that the highest bits decide first: sub-shader (59 to 63), static batch (51
// to 58), distance (41 to 50), material key (36 to 40), geometry (20 to 35), material slot (16 to
// 19). The lowest 16 bits stay zero. The masks make an oversized value wrap within its field
// instead of spilling into the next: material slot 16 is stored as 0.
uint64_t MakeDepthPassSortKey(int materialIndex, int geometryID, int materialKey, float distance, int staticBatchIndex, int subShaderIndex)
{
    uint32_t distanceBits;
    // Copies the raw bits of the float; reading it through an integer pointer would break the
    // aliasing rules.
    std::memcpy(&distanceBits, &distance, sizeof(distanceBits));
    uint64_t key = 0;
    key |= uint64_t(uint32_t(materialIndex) & 0xF) << 16;
    key |= uint64_t(uint32_t(geometryID) & 0xFFFF) << 20;
    // The lowest bit is dropped and five are kept, so keys 6 and 7 both become 3. Such a collision
    // can cost grouping but not correctness, as the depth pass compares the material pointers when
    // it draws.
    key |= uint64_t((uint32_t(materialKey) >> 1) & 0x1F) << 36;
    // Keeps the sign, the exponent and the top mantissa bit. For positive floats larger bits mean
    // a larger value, so near objects come first in coarse steps: 5.0 is 0x40A00000 and gives 258,
    // as does the rest of the range from 4 up to 6, while 6.0 gives 259. A negative depth has the
    // sign bit set and sorts behind the positive ones.
    key |= uint64_t(distanceBits >> 22) << 41;
    key |= uint64_t(uint32_t(staticBatchIndex) & 0xFF) << 51;
    key |= uint64_t(uint32_t(subShaderIndex) & 0x1F) << 59;
    return key;
}

bool ROSorterDepthPass::operator()(const RODataDepthPass& a, const RODataDepthPass& b) const
{
    return a.sortKey < b.sortKey;
}

// The node's own sorting key outranks the packed key, so state grouping happens only among equal
// sorting keys. The last tie goes to the higher canvas index, which is drawn first. The comparison
// must stay strict, since std::sort requires that equal records are not less than each other.
bool ROSorterReplacement::operator()(const RODataReplacement& a, const RODataReplacement& b) const
{
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey;
    if (a.base.sortKey != b.base.sortKey)
        return a.base.sortKey < b.base.sortKey;
    return a.canvasSortIndex > b.canvasSortIndex;
}

namespace
{
    // Negates the view-space z of the centre of the bounds, as the camera looks down negative z in
    // view space. A centre five units ahead has z -5 and gives 5; one behind the camera gives a
    // negative depth.
    float ViewDepth(const Matrix4x4f& worldToCamera, const RenderNode& node)
    {
        const Vector3f center = node.sharedData.transformInfo.worldAABB.GetCenter();
        return -(worldToCamera.Get(2, 0) * center.x + worldToCamera.Get(2, 1) * center.y + worldToCamera.Get(2, 2) * center.z +
                 worldToCamera.Get(2, 3));
    }

    // Without build settings there is no dynamic batching, and a pass context marked for jobified
    // rendering rules it out too.
    bool DynamicBatchingAllowed(bool disableDynamicBatching, const ShaderPassContext& passContext)
    {
        const BuildSettings* build = GetBuildSettingsPtr();
        return build != nullptr && build->enableDynamicBatching && !disableDynamicBatching && !passContext.jobifiedRendering;
    }

    // With no current camera the view is the identity, so world space is taken as view space.
    Matrix4x4f CurrentWorldToCamera()
    {
        const Camera* camera = GetRenderManager().GetCurrentCamera();
        return camera != nullptr ? camera->GetWorldToCameraMatrix() : Matrix4x4f::identity;
    }

    // Zero is a valid custom queue; a negative one means the shader decides. A shader without a
    // runtime shader gets the default queue.
    int ShaderQueue(const SharedMaterialData& material, int customQueue)
    {
        if (customQueue >= 0)
            return customQueue;
        const Prismel::IntShader* runtime = material.shader != nullptr ? material.shader->GetRuntimeShader() : nullptr;
        return runtime != nullptr ? runtime->GetRenderQueue() : Prismel::IntShader::kDefaultRenderQueue;
    }

    // Changes the device's parameter table and the given context, so the caller passes its own
    // copy of the context. It must run before the first pass is applied, for that pass to see the
    // keywords and the zero bias.
    void SetupDepthPassShadowState(GfxDevice& device, ShaderPassContext& context, int shadowProjection)
    {
        static int s_LightShadowBias = -1;
        if (s_LightShadowBias < 0 && !IsVectorBuiltinParam("korvi_LightShadowBias", &s_LightShadowBias))
            s_LightShadowBias = -2;
        // A caster pass that reads the bias would otherwise use what was last left in the table
        // and shift the depth. A negative index means the name was not found, and the table is
        // left alone.
        if (s_LightShadowBias >= 0)
            device.GetBuiltinParamValues().vectors[s_LightShadowBias] = Vector4f(0, 0, 0, 0);
        static const ShaderKeyword s_Depth = keywords::Create("SHADOWS_DEPTH");
        static const ShaderKeyword s_SplitSpheres = keywords::Create("SHADOWS_SPLIT_SPHERES");
        context.keywords.Enable(s_Depth);
        if (shadowProjection == kShadowProjectionStableFit)
            context.keywords.Enable(s_SplitSpheres);
        else
            context.keywords.Disable(s_SplitSpheres);
    }
}

// Appends one record for each material slot that can write depth, without clearing the list. The
// queue tested is the one of the slot's own material even when a replacement shader is set, so
// replacing a transparent shader does not bring its object into the depth texture.
void PrepareDepthPass(const RenderNodeQueue& queue, const ShaderReplaceData& replaceData, const Matrix4x4f& worldToCamera,
                      dynamic_array<RODataDepthPass>& out)
{
    const uint32_t count = queue.GetRendererNodeCount();
    for (uint32_t nodeIndex = 0; nodeIndex < count; nodeIndex++)
    {
        const RenderNode& node = queue.GetNode(nodeIndex);
        if (node.sharedData.flags.GetShadowCastingMode() == kShadowCastingShadowsOnly)
            continue;
        const float distance = ViewDepth(worldToCamera, node);
        for (int m = 0; m < node.materialCount && node.materials != nullptr; m++)
        {
            const SharedMaterialData* material = node.materials[m].sharedMaterialData;
            if (material == nullptr || material->shader == nullptr)
                continue;
            if (ShaderQueue(*material, node.materials[m].customRenderQueue) > kLastOpaqueQueue)
                continue;
            // A negative index means that no sub-shader fits, for example because the replacement
            // has none with the material's tag value. That slot alone is dropped.
            const int subShader = CalculateSubShaderIndexToUse(material->shader, replaceData, *material);
            if (subShader < 0)
                continue;
            Shader* shader = replaceData.replacementShader != nullptr ? replaceData.replacementShader : material->shader;
            int passIndex = 0;
            // A shader without a caster pass writes no depth. The pass is looked up again when
            // drawing, so only the sub-shader index is recorded.
            if (shader->GetShadowCasterPassToUse(subShader, passIndex) == nullptr)
                continue;
            RODataDepthPass record;
            record.sortKey = MakeDepthPassSortKey(m, node.geometryID, material->ownerInstanceID, distance, node.staticBatchIndex, subShader);
            record.nodeIndex = int32_t(nodeIndex);
            record.subShaderIndex = subShader;
            record.shader = shader;
            record.materialIndex = m;
            record.lodFade = node.lodFade;
            out.push_back(record);
        }
    }
}

// Collects, sorts and draws in that order. The batcher gathers instances as long as the state
// stays the same, so every change of state is preceded by a flush. The view matrix is left set on
// the device when it returns.
void RenderSceneDepthPass(const SharedRendererScene& scene, const ShaderReplaceData& replaceData, bool disableDynamicBatching,
                          ShaderPassContext& passContext)
{
    const RenderNodeQueue& queue = scene.queue;
    if (queue.GetRendererNodeCount() == 0)
        return;
    const Matrix4x4f worldToCamera = CurrentWorldToCamera();
    dynamic_array<RODataDepthPass> records(kMemTempJobAlloc);
    PrepareDepthPass(queue, replaceData, worldToCamera, records);
    {
        PROFILER_AUTO(kDepthPassSortMarker, nullptr);
        std::sort(records.begin(), records.end(), ROSorterDepthPass());
    }
    if (records.empty())
        return;

    PROFILER_AUTO(kDepthPassJobMarker, nullptr);
    AutoGfxEventMainThread gpuEvent(kDepthPassJobMarker.name);
    GfxDevice& device = GetGfxDevice();
    ShaderPassContext context;
    // A copy, so that the shadow and fade keywords set below are not switched in the caller's
    // context.
    context.CopyFrom(passContext);
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int shadowProjection = quality != nullptr ? quality->GetCurrent().shadowProjection : 0;
    RenderLoopStats stats;
    BatchRenderer batch(stats, queue, DynamicBatchingAllowed(disableDynamicBatching, passContext), true);
    LODFadeCache lodFade(batch);
    device.SetViewMatrix(worldToCamera);
    SetupDepthPassShadowState(device, context, shadowProjection);

    const SharedMaterialData* previousMaterial = nullptr;
    const Shader* previousShader = nullptr;
    const Prismel::Pass* previousPass = nullptr;
    uint32_t previousIdentity[2] = { 0, 0 };
    // Real states run from 0 to 3, so -1 makes the first record apply its pass.
    int previousState = -1;
    for (const RODataDepthPass& record : records)
    {
        const RenderNode& node = queue.GetNode(uint32_t(record.nodeIndex));
        const SharedMaterialData* material = node.materials[record.materialIndex].sharedMaterialData;
        int passIndex = 0;
        Prismel::Pass* pass = record.shader->GetShadowCasterPassToUse(record.subShaderIndex, passIndex);
        const bool oddNegative = (node.GetTransformType() & kOddNegativeScaleTransform) != 0;
        const int fadeSign = node.lodFade < 0.0f ? 0 : 1;
        // Bit 0 is the mirrored scale and bit 1 the fade sign. A mirrored node with fade -0.3
        // gives 1, an ordinary one with fade 0.4 gives 2.
        const int state = (oddNegative ? 1 : 0) | (fadeSign << 1);
        // The fade amount is applied for each record, outside the comparison below, because only
        // its sign selects a keyword and so needs the pass applied again.
        lodFade.ApplyValueOnly(record.lodFade);
        if (material != previousMaterial || record.shader != previousShader || pass != previousPass || state != previousState ||
            node.customPropertiesIdentity[0] != previousIdentity[0] || node.customPropertiesIdentity[1] != previousIdentity[1])
        {
            // The instances gathered so far belong to the old pass and scale sign, so they must be
            // drawn before either changes.
            batch.Flush();
            SetupLODFadeKeyword(context, fadeSign);
            SetupOddNegativeScale(device, oddNegative);
            batch.ApplyShaderPass(context, material, record.shader, pass, passIndex, 0, false, nullptr);
            previousMaterial = material;
            previousShader = record.shader;
            previousPass = pass;
            previousState = state;
            previousIdentity[0] = node.customPropertiesIdentity[0];
            previousIdentity[1] = node.customPropertiesIdentity[1];
        }
        // A node without a subset array uses the material slot number as the subset.
        const int subset = node.subsetIndices != nullptr ? node.subsetIndices[record.materialIndex] : record.materialIndex;
        batch.Add(BatchInstanceData{ uint32_t(record.nodeIndex), subset });
    }
    batch.Flush();
    // The last record may have been mirrored; later drawing expects the normal winding. The flush
    // has to come first, or the pending instances would be drawn with the wrong one.
    SetupOddNegativeScale(device, false);
}

// Unlike the depth pass, this applies no test of queue, shadow mode or caster pass, so transparent
// slots get records too. A slot is left out when it has no material or shader, or when no
// sub-shader of the replacement fits it.
void PrepareReplacementPass(const RenderNodeQueue& queue, Shader* shader, int tagID, const Matrix4x4f& worldToCamera,
                            dynamic_array<RODataReplacement>& out)
{
    ShaderReplaceData replaceData;
    replaceData.replacementShader = shader;
    replaceData.replacementTagID = tagID;
    const uint32_t count = queue.GetRendererNodeCount();
    for (uint32_t nodeIndex = 0; nodeIndex < count; nodeIndex++)
    {
        const RenderNode& node = queue.GetNode(nodeIndex);
        const float distance = ViewDepth(worldToCamera, node);
        for (int m = 0; m < node.materialCount && node.materials != nullptr; m++)
        {
            const SharedMaterialData* material = node.materials[m].sharedMaterialData;
            if (material == nullptr || material->shader == nullptr)
                continue;
            const int subShader = CalculateSubShaderIndexToUse(material->shader, replaceData, *material);
            if (subShader < 0)
                continue;
            RODataReplacement record;
            record.base.sortKey = MakeDepthPassSortKey(m, node.geometryID, material->ownerInstanceID, distance, node.staticBatchIndex, subShader);
            record.base.nodeIndex = int32_t(nodeIndex);
            record.base.subShaderIndex = subShader;
            record.base.shader = shader;
            record.base.materialIndex = m;
            record.base.lodFade = node.lodFade;
            record.sortingKey = node.sharedData.sortingKey;
            // Narrowed to 16 bits, so only the low half of a larger index takes part in the final
            // tie-break.
            record.canvasSortIndex = uint16_t(node.canvasSortIndex);
            out.push_back(record);
        }
    }
}

// Draws the nodes with one given shader. The runtime shader is checked before anything is
// collected, because the drawing loop below works on a reference to it.
void RenderSceneShaderReplacement(const SharedRendererScene& scene, Shader* shader, const std::string& tag, ShaderPassContext& passContext)
{
    const RenderNodeQueue& queue = scene.queue;
    if (shader == nullptr || queue.GetRendererNodeCount() == 0 || shader->GetRuntimeShader() == nullptr)
        return;
    // An empty tag becomes -1, meaning no tag to match, instead of being looked up as a name.
    const int tagID = tag.empty() ? -1 : shadertag::GetShaderTagID(tag.c_str());
    const Matrix4x4f worldToCamera = CurrentWorldToCamera();
    dynamic_array<RODataReplacement> records(kMemTempJobAlloc);
    PrepareReplacementPass(queue, shader, tagID, worldToCamera, records);
    {
        PROFILER_AUTO(kReplacementPassSortMarker, nullptr);
        std::sort(records.begin(), records.end(), ROSorterReplacement());
    }
    if (records.empty())
        return;

    PROFILER_AUTO(kReplacementPassJobMarker, nullptr);
    AutoGfxEventMainThread gpuEvent(kReplacementPassJobMarker.name);
    GfxDevice& device = GetGfxDevice();
    ShaderPassContext context;
    // Fade keywords are set per record on this copy, which leaves the caller's keywords as they
    // were.
    context.CopyFrom(passContext);
    RenderLoopStats stats;
    BatchRenderer batch(stats, queue, DynamicBatchingAllowed(false, passContext), true);
    device.SetViewMatrix(worldToCamera);
    Prismel::IntShader& runtime = *shader->GetRuntimeShader();
    for (const RODataReplacement& record : records)
    {
        const RenderNode& node = queue.GetNode(uint32_t(record.base.nodeIndex));
        const SharedMaterialData* material = node.materials[record.base.materialIndex].sharedMaterialData;
        SetupLODFade(device, context, record.base.lodFade);
        SetupOddNegativeScale(device, (node.GetTransformType() & kOddNegativeScaleTransform) != 0);
        if (record.base.subShaderIndex >= runtime.GetSubShaderCount())
            continue;
        Prismel::SubShader& subShader = runtime.GetSubShader(record.base.subShaderIndex);
        const int subset = node.subsetIndices != nullptr ? node.subsetIndices[record.base.materialIndex] : record.base.materialIndex;
        // The passes of one record are issued in order before the next record starts, so the
        // sorted order holds between objects and not between passes.
        for (int p = 0; p < subShader.GetValidPassCount(); p++)
            batch.RenderSingleWithPass(context, material, shader, subShader.GetPass(p), p, nullptr, uint32_t(record.base.nodeIndex), subset, false);
    }
    // What is still gathered must be drawn before the scale sign is reset below.
    batch.Flush();
    SetupOddNegativeScale(device, false);
}
