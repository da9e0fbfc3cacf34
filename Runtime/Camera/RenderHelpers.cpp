/*
 * Decides what a render loop draws with and writes the state for each draw. The two
 * CalculateSubShaderIndexToUse overloads and CheckShouldRenderPass only read shaders, materials
 * and quality settings, and report a refusal as -1 or false. The setup functions write to two
 * places: keywords and decode vectors go into the caller's ShaderPassContext, while the world
 * matrix and built-in textures go to the current device. Nothing is remembered between calls
 * except property names built once, so an object's lightmap state must be set before its own draw.
 */
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/SharedLightmapSettingsData.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // A range test, not an equality: 0xFFFE and 0xFFFF both count as not lightmapped.
    bool IsNoLightmap(uint16_t index) { return index >= kLightmapIndexNotLightmapped; }

    void SetKeyword(ShaderKeywordSet& set, int keyword, bool on)
    {
        if (on)
            set.Enable(keyword);
        else
            set.Disable(keyword);
    }

    // Works only for the two lightmap slots: the slot minus kShaderTexEnvLightmap indexes kNames,
    // so the names must stay in slot order.
    void SetBuiltinTexture(int texEnv, TextureID texture)
    {
        static const Prismel::FastPropertyName kNames[] = {
            Prismel::FastPropertyName("korvi_Lightmap"), Prismel::FastPropertyName("korvi_LightmapInd") };
        GetGfxDevice().GetBuiltinParamValues().texEnvs[texEnv].SetTextureInfo(texture, kTexDim2D, kNames[texEnv - kShaderTexEnvLightmap]);
    }
}

unsigned GetCurrentRenderOptions()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    unsigned options = 0;
    // Without quality settings the result stays 0, and passes that need soft vegetation are
    // refused.
    if (quality != nullptr && quality->GetCurrent().softVegetation)
        options |= kRenderOptionSoftVegetation;
    return options;
}

bool CheckShouldRenderPass(int passIndex, Material& material)
{
    const Shader* shader = material.GetShader();
    const Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    // Must come before GetActiveSubShader, which needs at least one sub-shader to return a
    // reference to.
    if (runtime == nullptr || runtime->GetSubShaderCount() == 0)
        return false;
    const Prismel::SubShader& sub = runtime->GetActiveSubShader();
    if (passIndex < 0 || passIndex >= sub.GetValidPassCount())
        return false;
    // A pass without the option bit is drawn at every quality level; only one that has it consults
    // the render options.
    const bool needsSoftVegetation = (sub.GetPass(passIndex)->GetPassOptions() & Prismel::Pass::kOptionSoftVegetation) != 0;
    return !needsSoftVegetation || (GetCurrentRenderOptions() & kRenderOptionSoftVegetation) != 0;
}

int CalculateSubShaderIndexToUse(const Shader* shader, const Shader* replacement, int tagID, int tagValue)
{
    if (replacement == nullptr)
        return shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
    if (tagID < 0)
        return 0;
    // No value was given, so the shader's own one is looked up. A missing runtime shader or
    // missing tag ends in -1, and the object is not drawn.
    if (tagValue < 0)
    {
        const Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        tagValue = runtime != nullptr ? runtime->GetTag(tagID, true) : -1;
        if (tagValue < 0)
            return -1;
    }
    return replacement->GetSubShaderWithTagValue(tagID, tagValue);
}

int CalculateSubShaderIndexToUse(const Shader* shader, const ShaderReplaceData& replaceData, const SharedMaterialData& material)
{
    int tagValue = -1;
    if (replaceData.replacementShader != nullptr && replaceData.replacementTagID >= 0)
    {
        const vector_map<int, int>& tags = material.overrideTags;
        // lower_bound returns the first key not less than the one sought, so the key has to be
        // compared too: with keys 5 and 9, a search for 7 lands on 9 and is rejected. tagValue
        // then stays -1 and the shader's own tag decides.
        vector_map<int, int>::const_iterator it = tags.lower_bound(replaceData.replacementTagID);
        if (it != tags.end() && it->first == replaceData.replacementTagID)
            tagValue = it->second;
    }
    return CalculateSubShaderIndexToUse(shader, replaceData.replacementShader, replaceData.replacementTagID, tagValue);
}

void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType)
{
    GetGfxDevice().SetWorldMatrixAndType(matrix, static_cast<TransformType>(transformType));
}

void SetupLightmaps(const Vector4f& decode, const Vector4f& realtimeDecode, ShaderPassContext& context)
{
    static const Prismel::FastPropertyName kLightmapDecode("korvi_Lightmap_HDR");
    static const Prismel::FastPropertyName kDynamicLightmapDecode("korvi_DynamicLightmap_HDR");
    context.properties.SetVector(kLightmapDecode, decode);
    context.properties.SetVector(kDynamicLightmapDecode, realtimeDecode);
}

void SetupObjectLightmaps(const SharedLightmapSettingsData& settings, const LightmapIndices& indices, ShaderPassContext& context)
{
    ShaderKeywordSet& set = context.keywords;
    // The realtime index is compared with kLightmapIndexNone alone: static 0xFFFF with realtime
    // 0xFFFE takes the other branch, where the directional keyword follows the mode.
    if (IsNoLightmap(indices.staticIndex) && indices.realtimeIndex == kLightmapIndexNone)
    {
        set.Disable(keywords::kDirLightmapCombined);
        set.Disable(keywords::kDirLightmapSeparate);
        set.Enable(keywords::kLightmapOff);
        set.Disable(keywords::kLightmapOn);
    }
    else
    {
        const bool legacyWorkflow = settings.giWorkflowMode == Lightmaps::kGIWorkflowLegacy;
        // Both directional keywords are written either way, so a context reused from another
        // object keeps no stale one. The legacy workflow turns both off whatever the mode.
        SetKeyword(set, keywords::kDirLightmapCombined, !legacyWorkflow && settings.lightmapsMode == kLightmapsModeCombinedDirectional);
        SetKeyword(set, keywords::kDirLightmapSeparate, !legacyWorkflow && settings.lightmapsMode == kLightmapsModeSeparateDirectional);
        const bool lightmapped = !IsNoLightmap(indices.staticIndex);
        SetKeyword(set, keywords::kLightmapOff, !lightmapped);
        SetKeyword(set, keywords::kLightmapOn, lightmapped);
        if (lightmapped)
        {
            const LightmapIDData& data = settings.GetLightmapData(indices.staticIndex);
            SetBuiltinTexture(kShaderTexEnvLightmap, data.lightmap);
            SetBuiltinTexture(kShaderTexEnvLightmapInd, data.indirectLightmap);
        }
    }
    set.Enable(keywords::kDynamicLightmapOff);
    set.Disable(keywords::kDynamicLightmapOn);
}

void RenderFullScreenQuad(GfxDevice& device, const Camera& camera, const ChannelAssigns* channels, const Rectf& rect, float depth)
{
    RenderFullScreenQuad(device, camera, channels, rect, depth, kMonoOrStereoscopicEyeMono);
}

void RenderFullScreenQuad(GfxDevice& device, const Camera& camera, const ChannelAssigns* channels, const Rectf& rect, float depth,
    MonoOrStereoscopicEye eye)
{
    // The eye does not change the quad: each eye's camera gives its own points.
    (void)eye;
    // The corners run around the rectangle, as a quad needs: (0,0), (0,1), (1,1), (1,0) for the
    // unit rectangle.
    const float corners[4][2] = {
        { rect.x, rect.y }, { rect.x, rect.y + rect.height }, { rect.x + rect.width, rect.y + rect.height }, { rect.x + rect.width, rect.y } };
    device.ImmediateBegin(kPrimitiveQuads, channels);
    for (const float* corner : corners)
    {
        const Vector3f cameraPoint = camera.ViewportToCameraPoint(Vector3f(corner[0], corner[1], depth));
        // The normal goes in before its vertex, so that the vertex is emitted with this corner's
        // point.
        device.ImmediateNormal(cameraPoint.x, cameraPoint.y, cameraPoint.z);
        device.ImmediateVertex(corner[0], corner[1], 0.0f);
    }
    device.ImmediateEnd();
}
