#include "Runtime/Camera/LightManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPassContext.h"

LightManager& GetLightManager()
{
    static LightManager manager;
    return manager;
}

void CullAllVisibleLights(SceneCullingParameters&, CullResults& results)
{
    results.activeLights.ClearCounts();
    results.activeLights.lights.clear();
}

void SetupShadowCullData(CullResults& results)
{
    results.shadowCullData = nullptr;
}

// --- shadows: no quality level casts shadows until the shadow services exist

ShadowMapCache* CreateShadowMapCache()
{
    return new ShadowMapCache();
}

void DestroyShadowMapCache(ShadowMapCache* cache)
{
    delete cache;
}

void ClearShadowMapCache(ShadowMapCache& cache)
{
    cache.maps.clear();
}

CachedShadowMap* FindShadowMapInCache(ShadowMapCache& cache, const ActiveLight* light)
{
    auto it = cache.maps.find(light);
    return it != cache.maps.end() ? &it->second : nullptr;
}

void StoreShadowMapInCache(ShadowMapCache& cache, const CachedShadowMap& data, const ActiveLight* light)
{
    cache.maps[light] = data;
}

bool ShouldUseShadows(bool)
{
    return false;
}

bool GetSoftShadowsEnabled(int qualityShadows, float shadowDistance)
{
    // Quality shadows 2 is "all, soft"; nothing is soft without a distance.
    return qualityShadows == 2 && shadowDistance > 0.0f;
}

ShadowMapJobHeader* PrepareShadowMaps(const CullResults&, const ActiveLight&, const MinMaxAABB&)
{
    return nullptr;
}

RenderTexture* RenderShadowMaps(ShadowMapJobHeader*, ShaderPassContext&)
{
    return nullptr;
}

void ReleaseShadowMapJobHeader(ShadowMapJobHeader*)
{
}

RenderTexture* ComputeScreenSpaceShadowMap(Camera&, const ActiveLight&, RenderTexture* shadowTexture, int, int, ShaderPassContext&)
{
    return shadowTexture;
}

namespace
{
    enum
    {
        kLightKeywordSpot = 0, kLightKeywordDirectional = 1, kLightKeywordDirectionalCookie = 2, kLightKeywordPoint = 3, kLightKeywordPointCookie = 4,
        kLightKeywordShadowsDepth = 5, kLightKeywordShadowsScreen = 6, kLightKeywordShadowsCube = 7, kLightKeywordShadowsSoft = 8,
        kLightKeywordShadowsSplitSpheres = 9, kLightKeywordShadowsSingleCascade = 10
    };
}

void SetShadowsKeywords(ShaderPassContext& passContext, int lightType, int, int shadowProjection, bool screenSpace, bool soft)
{
    SetNoShadowsKeywords(passContext);
    ShaderKeywordSet& keywords = passContext.keywords;
    if (screenSpace)
        keywords.Enable(kLightKeywordShadowsScreen);
    else
        keywords.Enable(lightType == kLightPoint ? kLightKeywordShadowsCube : kLightKeywordShadowsDepth);
    if (soft)
        keywords.Enable(kLightKeywordShadowsSoft);
    if (lightType == kLightDirectional && shadowProjection == 1)
        keywords.Enable(kLightKeywordShadowsSplitSpheres);
}

void SetNoShadowsKeywords(ShaderPassContext& passContext)
{
    for (int k = kLightKeywordShadowsDepth; k <= kLightKeywordShadowsSingleCascade; ++k)
        passContext.keywords.Disable(k);
}

bool IsObjectWithinShadowRange(const ShadowJobData& jobData, const AABB& bounds)
{
    // The nearest point of the box to the camera, within the shadow distance.
    const Vector3f d = bounds.GetCenter() - jobData.cameraPosition;
    const Vector3f e = bounds.GetExtent();
    float squared = 0.0f;
    const float v[3] = { d.x, d.y, d.z }, x[3] = { e.x, e.y, e.z };
    for (int i = 0; i < 3; ++i)
    {
        const float outside = std::max(std::fabs(v[i]) - x[i], 0.0f);
        squared += outside * outside;
    }
    return squared <= jobData.shadowDistance * jobData.shadowDistance;
}

Vector4f CalculateLightShadowCenterAndType(const Camera&, const ShadowJobData& jobData)
{
    return Vector4f(jobData.cameraPosition.x, jobData.cameraPosition.y, jobData.cameraPosition.z, 0.0f);
}

Vector4f CalculateLightShadowFade(const ActiveLight&, float shadowDistance)
{
    // No fade before the shadow distance; beyond it shadows are gone.
    const float fadeScale = shadowDistance > 0.0f ? 1.0f / shadowDistance : 0.0f;
    return Vector4f(0.0f, 0.0f, fadeScale, 0.0f);
}

// --- forward lights

void FindForwardLightsForObject(dynamic_array<uint8_t>& buffer, const int32_t* lightIndices, uint32_t lightCount,
                                const ActiveLights& activeLights, uint32_t flags, const ForwardLightsParams& params)
{
    const ActiveLight* mainLight = nullptr;
    const ActiveLight* additional[kMaxForwardPixelLights];
    int addCount = 0;
    const bool vertexLit = (flags & kForwardLightsVertexLit) != 0;
    const bool pixelLightsAllowed = !vertexLit && (flags & kForwardLightsNoAddPass) == 0;
    const int pixelLimit = std::min<int>(std::max(params.pixelLightCount, 0), kMaxForwardPixelLights);
    for (uint32_t i = 0; i < lightCount; ++i)
    {
        const int32_t index = lightIndices[i];
        if (index < 0 || size_t(index) >= activeLights.lights.size())
            continue;
        const ActiveLight* light = &activeLights.lights[size_t(index)];
        if (mainLight == nullptr && !vertexLit && light->lightType == kLightDirectional)
            mainLight = light;
        else if (pixelLightsAllowed && addCount < pixelLimit)
            additional[addCount++] = light;
    }

    const size_t offset = buffer.size();
    const size_t size = sizeof(ForwardLightsBlock) + sizeof(const ActiveLight*) * size_t(addCount);
    buffer.resize_uninitialized(offset + size, true);
    ForwardLightsBlock block;
    block.ambientSH = params.ambientProbe;
    block.mainLight = mainLight;
    block.addLightCount = addCount;
    block.vertexLightCount = 0;
    block.lastAddLightBlend = 1.0f;
    block.lastVertexLightBlend = 1.0f;
    block.mainLightBlend = 1.0f;
    memcpy(buffer.data() + offset, &block, sizeof(block));
    if (addCount > 0)
        memcpy(buffer.data() + offset + sizeof(block), additional, sizeof(const ActiveLight*) * size_t(addCount));
}

namespace
{
    Vector4f ForwardLightPositionValue(const ActiveLight& light)
    {
        if (light.lightType == kLightDirectional)
            return Vector4f(-light.direction.x, -light.direction.y, -light.direction.z, 0.0f);
        return Vector4f(light.position.x, light.position.y, light.position.z, 1.0f);
    }

    Vector4f ForwardLightColorValue(const ActiveLight& light, float blend)
    {
        const float scale = light.intensity * blend;
        return Vector4f(light.color.r * scale, light.color.g * scale, light.color.b * scale, light.color.a);
    }

    void SetForwardLightValues(ShaderPassContext& passContext, const Vector4f& position, const Vector4f& color)
    {
        passContext.properties.SetVector(Prismel::FastPropertyName("_WorldSpaceLightPos0"), position);
        passContext.properties.SetVector(Prismel::FastPropertyName("_LightColor0"), color);
    }

    void SetForwardLightTypeKeyword(ShaderPassContext& passContext, int lightType)
    {
        for (int k = kLightKeywordSpot; k <= kLightKeywordPointCookie; ++k)
            passContext.keywords.Disable(k);
        passContext.keywords.Enable(lightType == kLightSpot ? kLightKeywordSpot : lightType == kLightPoint ? kLightKeywordPoint : kLightKeywordDirectional);
    }
}

void SetupForwardBaseLights(const ForwardLightsBlock& block, ShaderPassContext& passContext)
{
    SetForwardLightTypeKeyword(passContext, kLightDirectional);
    if (block.mainLight != nullptr)
        SetForwardLightValues(passContext, ForwardLightPositionValue(*block.mainLight), ForwardLightColorValue(*block.mainLight, block.mainLightBlend));
    else
        SetForwardLightValues(passContext, Vector4f(0, 0, 1, 0), Vector4f(0, 0, 0, 0));
}

void SetupForwardAddLight(const ActiveLight& light, float blend, ShaderPassContext& passContext)
{
    SetForwardLightTypeKeyword(passContext, light.lightType);
    SetForwardLightValues(passContext, ForwardLightPositionValue(light), ForwardLightColorValue(light, blend));
}

void SetupVertexLights(int count, const ActiveLight* const* lights, ShaderPassContext& passContext)
{
    SetupVertexLightShaderParams(count, lights, passContext);
}

void SetupVertexLightShaderParams(int count, const ActiveLight* const* lights, ShaderPassContext&)
{
    if (!IsGfxDevice())
        return;
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    for (int i = 0; i < kShaderVecLightPositionCount; ++i)
        values.vectors[kShaderVecLightPosition0 + i] =
            i < count && lights[i] != nullptr ? ForwardLightPositionValue(*lights[i]) : Vector4f(0.0f, 0.0f, 1.0f, 0.0f);
}
