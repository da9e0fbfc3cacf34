/*
 * Decides which lights reach an object and how each one is applied, then loads them into shader
 * values and keywords. MakeActiveLight flattens a light's shared data into an ActiveLight.
 * CullPerObjectLights turns the active lights into a list of indices sorted by importance, and
 * FindForwardLightsForObject packs that list into a ForwardLightsBlock followed by light pointers.
 * The setup functions then write blocks or single lights into the device's builtin parameters.
 * Lists hold indices and blocks hold raw pointers into the ActiveLights array, so that array must
 * not change or go away while they are in use. A singleton list of registered lights stands beside
 * this path.
 */
#include "Runtime/Camera/LightManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // Null until InitializeClass has run, so GetLightManager can return null before that.
    LightManager* s_LightManager = nullptr;
    // Shadowed directional lights outweigh their brightness when sorting an object's lights.
    const float kShadowedDirectionalImportance = 16.0f;
}

LightManager* GetLightManager()
{
    return s_LightManager;
}

void LightManager::InitializeClass()
{
    // The null check makes a repeated call harmless: the existing manager and its list of lights
    // are kept.
    if (s_LightManager == nullptr)
        s_LightManager = KORVI_NEW(LightManager, kMemRenderer)();
}

void LightManager::CleanupClass()
{
    KORVI_DELETE(s_LightManager, kMemRenderer);
}

void LightManager::AddLight(Light* light)
{
    // The node being linked is a member of the light itself, so registering makes no copy of the
    // light and the manager does not own it.
    m_Lights.push_back(light->m_ListNode);
}

void LightManager::RemoveLight(Light* light)
{
    // The node unlinks itself from whatever list holds it, so this needs no search and never
    // touches m_Lights by name.
    light->m_ListNode.RemoveFromList();
}

LightManager::Lights LightManager::GetLights(LightType type, int layer)
{
    Lights result(kMemRenderer);
    // A layer outside 0 to 31 has no bit in the 32-bit culling mask, and shifting by it would be
    // undefined, so it yields an empty list.
    if (layer < 0 || layer >= 32)
        return result;
    const uint32_t bit = 1u << layer;
    for (ListNode<Light>& node : m_Lights)
    {
        const SharedLightData& data = node->GetLightData();
        if (data.m_Type == type && (data.m_CullingMask & bit) != 0)
            result.push_back(node.GetData());
    }
    return result;
}

// Takes a snapshot: values are copied out of the shared data, so later changes to the light do not
// show in an ActiveLight already made. The light pointer is stored as given.
ActiveLight MakeActiveLight(const SharedLightData& data, Light* light)
{
    ActiveLight active;
    active.light = light;
    active.lightType = data.m_Type;
    active.shadowType = data.m_Shadows.m_Type;
    active.color = data.m_Color;
    active.intensity = data.m_Intensity;
    active.range = data.GetRange();
    active.position = data.GetWorldPosition();
    active.direction = data.GetWorldForward();
    active.cullingMask = data.m_CullingMask;
    active.renderMode = data.m_RenderMode;
    const bool baked = data.m_BakedIndex >= 0;
    // Gives 0 for a light without a baked index, 1 for a baked index on a non-area light set to
    // realtime only, and 2 for other lights with a baked index. The forward walk tests for 0 to
    // find lights that a lightmapped object's bake does not cover.
    active.lightmapModeForRender = !baked ? 0 : (data.m_Lightmapping == kLightmappingRealtimeOnly && data.m_Type != kLightArea ? 1 : 2);
    active.cookie = data.m_HasCookie ? data.GetCookie() : nullptr;
    // Taken from the pointer rather than from m_HasCookie, so a light flagged as having a cookie
    // whose texture comes back null is treated as having none. Later code can then use cookie
    // without a null check whenever hasCookie is set.
    active.hasCookie = active.cookie != nullptr;
    active.spotAngle = data.m_SpotAngle;
    active.cookieSize = data.m_CookieSize;
    active.cotanHalfSpotAngle = data.m_CotanHalfSpotAngle;
    active.linearColor = data.m_ColorLinear;
    active.vertexLight = data.m_VertexLight;
    active.worldToLocal = data.m_WorldToLocal;
    active.localToWorld = data.m_LocalToWorld;
    active.invCosHalfSpotAngle = data.m_InvCosHalfSpotAngle;
    // Reads position and range back from the struct, so it has to stay below the lines that set
    // them.
    active.positionRange = Vector4f(active.position, active.range);
    // Brightness with intensity included: the weights sum to 1, so a white light of intensity 2
    // gets 2.
    active.luminance = (0.3f * data.m_Color.r + 0.59f * data.m_Color.g + 0.11f * data.m_Color.b) * data.m_Intensity;
    return active;
}

namespace
{
    // The weights sum to 1, so grey input comes back unchanged. They differ slightly from those
    // used for ActiveLight::luminance, so the two results should not be compared with each other.
    float GreyScale(const ColorRGBAf& c)
    {
        return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    }

}

// --- shadows

namespace
{
    // Built-in keyword numbers of the light keywords.
    enum
    {
        // ClearLightTypeKeywords loops from the first to the last of these, so they must stay
        // consecutive, with spot lowest and point cookie highest.
        kLightKeywordSpot = 0, kLightKeywordDirectional = 1, kLightKeywordDirectionalCookie = 2, kLightKeywordPoint = 3, kLightKeywordPointCookie = 4
    };
}

// --- forward lights

uint32_t CullPerObjectLights(const ActiveLights& activeLights, const ForwardLightsObject& object, CulledLight* out, uint32_t maxCount)
{
    // A layer of 32 or more gives an empty bit, which no culling mask matches, so such an object
    // gets no lights at all.
    const uint32_t layerBit = object.layer < 32 ? 1u << object.layer : 0u;
    const Vector3f centre = object.worldAABB.GetCenter();
    uint32_t count = 0;
    for (size_t i = 0; i < activeLights.lights.size(); ++i)
    {
        const ActiveLight& light = activeLights.lights[i];
        if ((light.cullingMask & layerBit) == 0)
            continue;
        // Importance starts as brightness. For lights with a position it is then reduced by
        // distance, so a dim light close by can outrank a bright one far away.
        float importance = GreyScale(light.color) * light.intensity;
        if (light.lightType == kLightDirectional)
        {
            if (light.shadowType != kShadowNone)
                importance *= kShadowedDirectionalImportance;
        }
        else
        {
            const float distanceSquared = SqrMagnitude(light.position - centre);
            // Out of reach: the bounds' nearest point is beyond the range.
            const float reach = light.range + Magnitude(object.worldAABB.GetExtent());
            // The extent's length is the radius of a sphere round the bounds, which makes the test
            // generous: with range 10 and extent (3, 4, 0) the reach is 15. A light beside a flat
            // face may pass although its range ends before the box. Comparing squares avoids a
            // square root.
            if (distanceSquared > reach * reach)
                continue;
            importance *= LightAttenuateApproxScalar(distanceSquared, light.range * light.range);
        }
        // Added after attenuation, so distance does not shrink the bias. BorderBlend relies on a
        // biased light standing far from its neighbours in importance.
        importance += GetRenderModeSortBias(light.renderMode);
        CulledLight entry = { int32_t(i), importance };
        // Insertion by descending importance; the least important falls off a full list.
        uint32_t at = count;
        // The comparison is strict, so lights of equal importance keep the order of the active
        // light array and the result does not flicker between frames with the same input.
        while (at > 0 && out[at - 1].importance < importance)
            --at;
        // The new light ranks below a full list. This also covers a maxCount of 0, where the
        // subtraction below would wrap round.
        if (at >= maxCount)
            continue;
        // On a full list the shift starts at the last slot and overwrites it. With maxCount 3 and
        // importances 5, 3, 1, a new 4 goes to slot 1: the 3 moves to slot 2 and the 1 is lost.
        const uint32_t last = std::min(count, maxCount - 1);
        for (uint32_t k = last; k > at; --k)
            out[k] = out[k - 1];
        out[at] = entry;
        count = std::min(count + 1, maxCount);
    }
    return count;
}

namespace
{
    const float kBlendUndefinedGap = 1000.0f;
    // Keeps the division in BorderBlend finite when three neighbouring lights have equal
    // importance; the blend is then 0.
    const float kBlendEpsilon = 0.001f;
    const float kMinLightDirectionSquared = 1e-5f;

    // Folds a light into the object's ambient harmonics as one directional light aimed at the
    // centre of the bounds. Weight lets a border light put in just the share that its pixel pass
    // leaves over.
    void AddLightToSH(SphericalHarmonicsL2& sh, const ActiveLight& light, const ForwardLightsObject& object, float weight)
    {
        Vector3f direction;
        ColorRGBAf color = light.linearColor;
        if (light.lightType == kLightDirectional)
            direction = -light.direction;
        else
        {
            const Vector3f toLight = light.position - object.worldAABB.GetCenter();
            const float lengthSquared = SqrMagnitude(toLight);
            // A light almost at the centre has no usable direction, and normalising it would
            // divide by nearly zero, so it gets a zero vector instead.
            direction = lengthSquared > kMinLightDirectionSquared ? toLight / std::sqrt(lengthSquared) : Vector3f(0, 0, 0);
            const float extentSquared = SqrMagnitude(object.worldAABB.GetExtent());
            const float rangeSquared = light.range * light.range;
            // Distance is held to at least the extent's length, so a light inside the bounds is
            // not counted at the full strength it has at its own position.
            float scale = LightAttenuateApproxScalar(std::max(lengthSquared, extentSquared), rangeSquared);
            // A light inside a bigger object lights it only in part.
            if (extentSquared > rangeSquared)
                scale *= rangeSquared / extentSquared;
            color *= scale;
        }
        color *= weight;
        sh.AddDirectionalLight(direction, color);
    }

    // The fade at the border of the pixel and vertex lights, undefined where
    // a forced light's sort bias stands between the neighbours.
    bool BorderBlend(const CulledLight* lights, int k, float& blend)
    {
        // Reads both neighbours, so the caller must make sure that k is neither the first nor the
        // last entry of the list.
        const float span = lights[k - 1].importance - lights[k + 1].importance;
        if (span >= kBlendUndefinedGap)
            return false;
        // The blend falls to 0 as the light's importance nears that of the next one, so the two
        // can swap places without a visible jump. Importances 6, 4, 2 give 2 / 4.001, about 0.5;
        // importances 6, 2, 2 give 0.
        blend = std::clamp((lights[k].importance - lights[k + 1].importance) / (span + kBlendEpsilon), 0.0f, 1.0f);
        return true;
    }

    // Writes light pointers into room the block already took (the byte
    // array grows once per object, not once per light).
    struct PointerWriter
    {
        uint8_t* at;
        void Append(const ActiveLight* light)
        {
            // Copied as bytes because the target is a byte array. There is no bounds check: the
            // caller must have made room for the pointer.
            memcpy(at, &light, sizeof(light));
            at += sizeof(light);
        }
        // One pointer at a time: the array was just written a pointer at a
        // time, and a wider copy would wait for those writes to land.
        void AppendEach(const ActiveLight* const* lights, int count)
        {
            for (int i = 0; i < count; ++i)
            {
                const ActiveLight* light = lights[i];
#if defined(__GNUC__)
                // This empty statement makes the compiler treat the pointer as possibly changed,
                // which stops it from merging the loop into one wide copy.
                __asm__("" : "+r"(light));
#endif
                Append(light);
            }
        }
    };
}

namespace
{
    // Appends the block. With kStopAtExcluded, a walk that met an excluded
    // light takes the block back and answers false: only the walk and the
    // blending after it read the list (the vertex-lit pass keeps every
    // light), so the check needs no pass of its own over the list.
    template<bool kStopAtExcluded>
    bool AppendForwardLightsBlock(dynamic_array<uint8_t>& out, const CulledLight* lights, uint32_t count, const ActiveLights& activeLights,
                                  const ForwardLightsObject& object, const ForwardLightsParams& params)
    {
        const uint32_t flags = params.flags;
        const bool vertexLitPass = (flags & kForwardLightsVertexLit) != 0;

        // The light array read once: the pointer writes below may alias anything,
        // so the compiler would otherwise reload it for every light.
        const ActiveLight* const lightArray = activeLights.lights.data();
        // Room for the block and the most pointers it can name: every light once,
        // and the border light of the pixel lights a second time as a vertex light.
        const size_t offset = out.size();
        // This is the one growth of the array during the build. The block reference and the write
        // pointer both point into it, so nothing may enlarge out until the final trim.
        out.resize_uninitialized(offset + sizeof(ForwardLightsBlock) + sizeof(const ActiveLight*) * (size_t(count) + 1), true);
        PointerWriter pointers = { out.data() + offset + sizeof(ForwardLightsBlock) };
        // Written in place: a copy of a block just written field by field would
        // wait for those writes to land.
        ForwardLightsBlock& block = *new (out.data() + offset) ForwardLightsBlock;
        // Kept in locals while the lights are walked (the pointer writes may
        // alias the block), stored in the block at the end.
        const ActiveLight* mainLight = nullptr;
        int addCount = 0;
        block.vertexLightCount = 0;
        block.lastAddLightBlend = 1.0f;
        block.lastVertexLightBlend = 1.0f;
        block.probeOcclusion = 1.0f;
        // Slot 0 is kept for the pixel lights' border light, which the blending
        // may put in front of the vertex lights: taking it moves nothing.
        const ActiveLight* vertexSlots[1 + kMaxVertexLitLights];
        // Starts one past the reserved slot. Prepending the border light later means moving this
        // pointer back by one.
        const ActiveLight** vertexLights = vertexSlots + 1;
        int vertexCount = 0;

        if (vertexLitPass)
        {
            block.ambientSH.SetZero();
            // The list is sorted by importance, so cutting it short drops the least important
            // lights. This pass uses no main light, ambient or blending.
            vertexCount = int(std::min<uint32_t>(count, kMaxVertexLitLights));
            for (int i = 0; i < vertexCount; ++i)
                vertexLights[i] = lightArray + lights[i].lightIndex;
        }
        else
        {
            const ActiveLight* firstActive = activeLights.lights.empty() ? nullptr : &activeLights.lights[0];
            const uint32_t layerBit = object.layer < 32 ? 1u << object.layer : 0u;
            // The first active light is taken as main light without looking for it in the object's
            // list, so its culling mask has to be tested here. A light with a cookie is refused
            // and has to earn a pixel slot in the walk.
            if (activeLights.hasMainLight && firstActive != nullptr && (firstActive->cullingMask & layerBit) != 0 && !firstActive->hasCookie)
                mainLight = firstActive;
            // Objects with light probes start from black because their own probe is added after
            // the walk; starting from the ambient probe would count ambient light twice.
            if (object.usesLightProbes)
                block.ambientSH.SetZero();
            else
                block.ambientSH = params.ambientProbe;

            // With this flag the list is not read at all: the block carries at most the main light
            // found above, plus ambient.
            if ((flags & kForwardLightsBaseOnlyDirectional) == 0)
            {
                const bool lightmapped = (flags & kForwardLightsLightmapped) != 0;
                // A negative setting counts as zero, which leaves pixel slots to forced lights
                // alone.
                const int maxPixel = std::max(params.pixelLightCount, 0);
                int lastAutoPixel = -1;
                bool excludedSeen = false;
                for (uint32_t i = 0; i < count; ++i)
                {
                    const ActiveLight* light = lightArray + lights[i].lightIndex;
                    // The walk carries on after a hit instead of stopping, which keeps the loop
                    // simple; the result is thrown away once it ends.
                    if (kStopAtExcluded)
                        excludedSeen |= light->isExcluded;
                    const int renderMode = light->renderMode;
                    const bool unbaked = lightmapped && light->lightmapModeForRender == 0;
                    bool toVertex = false;
                    if (mainLight != nullptr)
                    {
                        // The main light has its own field in the block, so listing it again would
                        // light the object twice.
                        if (light == firstActive && !unbaked)
                            continue;
                    }
                    else if (light->lightType == kLightDirectional)
                    {
                        // With no main light so far, the first directional light that is not
                        // forced to vertex, has no cookie and is not unbaked takes that place. The
                        // others go on to compete for pixel slots.
                        if (renderMode == kLightRenderModeForceVertex)
                            toVertex = true;
                        else if (!light->hasCookie && !unbaked)
                        {
                            mainLight = light;
                            continue;
                        }
                    }
                    if (!toVertex)
                    {
                        // Forced lights take a slot even past the limit, while automatic ones need
                        // a free one. With a limit of 2 and the order auto, auto, forced, auto,
                        // the first three become pixel lights and the last does not.
                        const bool pixel = renderMode == kLightRenderModeForcePixel ||
                                           (renderMode == kLightRenderModeAuto && addCount < maxPixel);
                        // Without additive passes nothing would draw these lights, so they fall
                        // through to vertex or harmonics lighting.
                        if (pixel && (flags & kForwardLightsNoAddPass) == 0)
                        {
                            pointers.Append(light);
                            addCount++;
                            // Marks the automatic light that fills the last slot, as it is the one
                            // that would pop when the ranking changes. The count only grows, so
                            // this matches at most once; if a forced light fills the slot, no
                            // border is marked.
                            if (addCount == maxPixel && renderMode != kLightRenderModeForcePixel)
                                lastAutoPixel = int(i);
                            continue;
                        }
                    }
                    // A lightmapped object gets nothing of the lights without a pixel slot.
                    if (lightmapped)
                        continue;
                    // Directional lights have no position to store as a vertex light, and lights
                    // beyond the vertex limit have no slot, so both go into the harmonics at full
                    // weight.
                    if (light->lightType == kLightDirectional || vertexCount == kMaxForwardVertexLights)
                        AddLightToSH(block.ambientSH, *light, object, 1.0f);
                    else
                        vertexLights[vertexCount++] = light;
                }

                if (kStopAtExcluded && excludedSeen)
                {
                    // Cuts the array back to its length on entry, dropping the block and its
                    // pointers, so the caller can append again from the same place.
                    out.resize_uninitialized(offset);
                    return false;
                }
                const int walked = int(count);
                const int vertexBefore = vertexCount;
                bool overflowed = false;
                float blend = 1.0f;
                // The bounds on the index give BorderBlend a neighbour on either side. At either
                // end of the list the light keeps its full pixel weight.
                if (lastAutoPixel > 0 && lastAutoPixel < walked - 1 && BorderBlend(lights, lastAutoPixel, blend))
                {
                    block.lastAddLightBlend = blend;
                    if (!lightmapped)
                    {
                        const ActiveLight* light = lightArray + lights[lastAutoPixel].lightIndex;
                        // The part that the pixel pass gives up is handed to the harmonics or to a
                        // vertex light, so the total stays the same: a blend of 0.25 leaves 0.75
                        // here.
                        if (light->lightType == kLightDirectional)
                            AddLightToSH(block.ambientSH, *light, object, 1.0f - blend);
                        else
                        {
                            // If the vertex lights are already full, the last one makes way for
                            // the border light. With a limit of 4, the border light takes the
                            // front and the first three stay behind it.
                            overflowed = vertexCount == kMaxForwardVertexLights;
                            const int keep = overflowed ? vertexCount - 1 : vertexCount;
                            vertexLights = vertexSlots;
                            vertexLights[0] = light;
                            vertexCount = keep + 1;
                        }
                    }
                }
                if (vertexCount > 0)
                {
                    block.lastVertexLightBlend = 1.0f;
                    const int k = addCount + vertexBefore - (overflowed ? 2 : 1);
                    if (k > 0 && k < walked - 1 && BorderBlend(lights, k, blend))
                        block.lastVertexLightBlend = blend;
                }
            }

            if (object.usesLightProbes && object.probe != nullptr)
            {
                // Has to come after the walk, since it adds to harmonics that may already hold
                // light from there.
                block.ambientSH += *object.probe;
                block.probeOcclusion = object.probeOcclusion;
            }
        }

        // Vertex pointers follow the pixel pointers directly. SetupForwardBaseLights finds them by
        // skipping addLightCount entries, so this order is part of the block's layout.
        pointers.AppendEach(vertexLights, vertexCount);
        block.mainLight = mainLight;
        block.addLightCount = addCount;
        block.vertexLightCount = vertexCount;
        // Gives back the room that was reserved but not used, so the next block begins right after
        // the last pointer.
        out.resize_uninitialized(size_t(pointers.at - out.data()));
        return true;
    }

    // Only a list that names an excluded light is copied (temporary memory,
    // freed on return). Not inlined: the copy's frame stays off the common path.
    __attribute__((noinline)) void AppendForwardLightsBlockWithoutExcluded(dynamic_array<uint8_t>& out, const CulledLight* lights, uint32_t count,
                                                                           const ActiveLights& activeLights, const ForwardLightsObject& object,
                                                                           const ForwardLightsParams& params)
    {
        // Filtering before the walk, rather than skipping inside it, lets the remaining lights
        // move up into the freed slots and gives the border blends the right neighbours.
        dynamic_array<CulledLight> filtered(kMemTempAlloc);
        filtered.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            if (!activeLights.lights[size_t(lights[i].lightIndex)].isExcluded)
                filtered.push_back(lights[i]);
        AppendForwardLightsBlock<false>(out, filtered.data(), uint32_t(filtered.size()), activeLights, object, params);
    }
}

// Appends one block for the object to out. The first attempt assumes that no light is excluded and
// checks while it walks; if one turns up, that attempt is undone and the block is rebuilt from a
// filtered copy. The vertex-lit pass ignores skipExcluded.
void FindForwardLightsForObject(dynamic_array<uint8_t>& out, const CulledLight* lights, uint32_t count, const ActiveLights& activeLights,
                                const ForwardLightsObject& object, bool skipExcluded, const ForwardLightsParams& params)
{
    if (!skipExcluded || (params.flags & kForwardLightsVertexLit) != 0)
        AppendForwardLightsBlock<false>(out, lights, count, activeLights, object, params);
    else if (!AppendForwardLightsBlock<true>(out, lights, count, activeLights, object, params))
        AppendForwardLightsBlockWithoutExcluded(out, lights, count, activeLights, object, params);
}

namespace
{
    const float kForwardDegToRad = 3.14159265358979323846f / 180.0f;

    Vector4f LightColorVector(const ColorRGBAf& c) { return Vector4f(c.r, c.g, c.b, c.a); }

    // Null when there is no graphics device. Callers then skip the parameter writes but still set
    // keywords, so the pass state stays consistent.
    BuiltinShaderParamValues* DeviceBuiltins()
    {
        return IsGfxDevice() ? &GetGfxDevice().GetBuiltinParamValues() : nullptr;
    }

    // Holds the builtin slots so that names are looked up once rather than per draw. The colour,
    // position, spot direction and attenuation entries are the first of a run: the code adds the
    // light number to them, so builtins of one run must have consecutive indices.
    struct LightBuiltinIndices
    {
        int worldSpaceLightPos0, lightColor0, worldToLight, lightModelAmbient, vertexLightParams;
        int lightColor, lightPosition, spotDirection, lightAtten;
        int fourLightPosX, fourLightPosY, fourLightPosZ, fourLightAtten;
        LightBuiltinIndices()
            : worldSpaceLightPos0(GetBuiltinVectorIndex("_WorldSpaceLightPos0")), lightColor0(GetBuiltinVectorIndex("_LightColor0")),
              worldToLight(GetBuiltinMatrixIndex("korvi_WorldToLight")), lightModelAmbient(GetBuiltinVectorIndex("glstate_lightmodel_ambient")),
              vertexLightParams(GetBuiltinVectorIndex("korvi_VertexLightParams")), lightColor(GetBuiltinVectorIndex("korvi_LightColor0")),
              lightPosition(GetBuiltinVectorIndex("korvi_LightPosition0")), spotDirection(GetBuiltinVectorIndex("korvi_SpotDirection0")),
              lightAtten(GetBuiltinVectorIndex("korvi_LightAtten0")), fourLightPosX(GetBuiltinVectorIndex("korvi_4LightPosX0")),
              fourLightPosY(GetBuiltinVectorIndex("korvi_4LightPosY0")), fourLightPosZ(GetBuiltinVectorIndex("korvi_4LightPosZ0")),
              fourLightAtten(GetBuiltinVectorIndex("korvi_4LightAtten0"))
        {
        }
    };
    const LightBuiltinIndices& Indices()
    {
        // Filled on the first call, so the builtin names must be resolvable by then.
        static const LightBuiltinIndices s_Indices;
        return s_Indices;
    }

    void ClearLightTypeKeywords(ShaderPassContext& passContext)
    {
        for (int k = kLightKeywordSpot; k <= kLightKeywordPointCookie; ++k)
            passContext.keywords.Disable(k);
    }

    const int kVertexLightOnKeyword = 21;

    // The fourth component tells shaders which kind of vector they get: 0 marks a direction
    // towards the light, which is why forward is negated, and 1 marks a world position.
    Vector4f LightWorldPositionValue(const ActiveLight& light)
    {
        if (light.lightType == kLightDirectional)
            return Vector4f(-light.direction.x, -light.direction.y, -light.direction.z, 0.0f);
        return Vector4f(light.position.x, light.position.y, light.position.z, 1.0f);
    }

    void SetupMainOrAddLight(const ActiveLight& light, const Vector4f& position, float scale, ShaderPassContext& passContext, Texture* spotDefault,
                             Texture* pointDefault)
    {
        if (BuiltinShaderParamValues* values = DeviceBuiltins())
        {
            // CalculateLightMatrix may return without writing, in which case the previous matrix
            // stays in the slot.
            values->vectors[Indices().worldSpaceLightPos0] = position;
            CalculateLightMatrix(light, &values->matrices[Indices().worldToLight]);
        }
        SetupLightShaderKeyword(light, passContext);
        SetupLightShaderProperties(light, scale, passContext, spotDefault, pointDefault);
    }
}

void SetupLightShaderProperties(const ActiveLight& light, float scale, ShaderPassContext& passContext, Texture* spotDefault, Texture* pointDefault)
{
    if (BuiltinShaderParamValues* values = DeviceBuiltins())
    {
        ColorRGBAf color = light.vertexLight.color;
        color *= scale;
        values->vectors[Indices().lightColor0] = LightColorVector(color);
    }
    Texture* texture = nullptr;
    switch (light.lightType)
    {
        // A light's own cookie wins over the caller's default. A directional light has no default,
        // so without a cookie the texture property is left untouched.
        case kLightSpot: texture = light.hasCookie ? light.cookie : spotDefault; break;
        case kLightPoint: texture = light.hasCookie ? light.cookie : pointDefault; break;
        case kLightDirectional: texture = light.hasCookie ? light.cookie : nullptr; break;
        default: break;
    }
    if (texture != nullptr)
        passContext.properties.SetTexture(Prismel::FastPropertyName("_LightTexture0"), texture);
}

void SetupLightShaderKeyword(const ActiveLight& light, ShaderPassContext& passContext)
{
    // Clearing first ensures that at most one light type keyword is on, whatever the previous
    // light was. Types without a case, such as area lights, end with none.
    ClearLightTypeKeywords(passContext);
    switch (light.lightType)
    {
        // Spot lights have a single keyword because their cookie and the default texture go
        // through the same slot.
        case kLightSpot: passContext.keywords.Enable(kLightKeywordSpot); break;
        case kLightDirectional: passContext.keywords.Enable(light.hasCookie ? kLightKeywordDirectionalCookie : kLightKeywordDirectional); break;
        case kLightPoint: passContext.keywords.Enable(light.hasCookie ? kLightKeywordPointCookie : kLightKeywordPoint); break;
        default: break;
    }
}

// Builds the world-to-light matrix used for attenuation and cookie lookup. World space is first
// taken to light space, then scaled. For a directional light without a cookie, and for types
// without a case, out is left unwritten.
void CalculateLightMatrix(const ActiveLight& light, Matrix4x4f* out)
{
    Matrix4x4f m;
    switch (light.lightType)
    {
        case kLightSpot:
        {
            Matrix4x4f projection;
            projection.SetIdentity();
            // Makes w grow with depth, so that dividing by it puts the cone's edge at 0.5. With a
            // cotangent of 1 and range 10, the local point (5, 0, 5) scales to (0.5, 0, 0.5), w
            // becomes 1 and x / w is 0.5.
            projection.Get(3, 2) = 2.0f / light.cotanHalfSpotAngle;
            projection.Get(3, 3) = 0.0f;
            Matrix4x4f scale;
            const float inverseRange = 1.0f / light.range;
            scale.SetScale(Vector3f(inverseRange, inverseRange, inverseRange));
            m = projection;
            m *= scale;
            break;
        }
        case kLightPoint:
        {
            // After this scale a point at the edge of the range lies at distance 1 from the light.
            const float inverseRange = 1.0f / light.range;
            m.SetScale(Vector3f(inverseRange, inverseRange, inverseRange));
            break;
        }
        case kLightDirectional:
        {
            if (!light.hasCookie)
                return;
            // Moves the cookie's centre to texture coordinate 0.5. With a cookie size of 10, local
            // x from -5 to 5 maps to 0 to 1; depth is flattened to 0 because it plays no part in
            // the lookup.
            m.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
            const float inverseSize = 1.0f / light.cookieSize;
            Matrix4x4f scale;
            scale.SetScale(Vector3f(inverseSize, inverseSize, 0.0f));
            m *= scale;
            break;
        }
        default:
            return;
    }
    m *= light.worldToLocal;
    *out = m;
}

// Loads the base pass: vertex lights and their keyword first, then the main light. The builtin
// values outlive the draw, so unused slots are zeroed to keep a previous object's lights from
// showing.
void SetupForwardBaseLights(const ForwardLightsBlock& block, ShaderPassContext& passContext, Texture* spotDefault, Texture* pointDefault)
{
    BuiltinShaderParamValues* values = DeviceBuiltins();
    const LightBuiltinIndices& ix = Indices();
    const int vertexCount = std::min<int>(block.vertexLightCount, kMaxForwardVertexLights);
    if (vertexCount > 0)
    {
        if (values != nullptr)
        {
            const ActiveLight* const* vertexLights = block.GetLights() + block.addLightCount;
            // Four entries, one per component of the packed vectors, so kMaxForwardVertexLights
            // must not exceed 4.
            float x[4] = { 0, 0, 0, 0 }, y[4] = { 0, 0, 0, 0 }, z[4] = { 0, 0, 0, 0 }, atten[4] = { 1, 1, 1, 1 };
            for (int i = 0; i < kMaxForwardVertexLights; ++i)
            {
                if (i >= vertexCount)
                {
                    values->vectors[ix.lightColor + i] = Vector4f(0, 0, 0, 0);
                    continue;
                }
                const ActiveLight& light = *vertexLights[i];
                float weight = 1.0f;
                // Slot 0 is where a positioned border light was put, so it gets what the pixel
                // pass left over: a blend of 0.25 gives 0.75. This test comes first, so a single
                // vertex light that is also the last takes this weight and not the vertex fade.
                if (i == 0 && block.lastAddLightBlend != 1.0f)
                    weight = 1.0f - block.lastAddLightBlend;
                else if (i == vertexCount - 1)
                    weight = block.lastVertexLightBlend;
                x[i] = light.position.x;
                y[i] = light.position.y;
                z[i] = light.position.z;
                atten[i] = CalculateLightQuadFac(light.range);
                ColorRGBAf color = light.vertexLight.color;
                color *= weight;
                values->vectors[ix.lightColor + i] = LightColorVector(color);
            }
            values->vectors[ix.fourLightPosX] = Vector4f(x[0], x[1], x[2], x[3]);
            values->vectors[ix.fourLightPosY] = Vector4f(y[0], y[1], y[2], y[3]);
            values->vectors[ix.fourLightPosZ] = Vector4f(z[0], z[1], z[2], z[3]);
            values->vectors[ix.fourLightAtten] = Vector4f(atten[0], atten[1], atten[2], atten[3]);
        }
        passContext.keywords.Enable(kVertexLightOnKeyword);
    }
    else
        passContext.keywords.Disable(kVertexLightOnKeyword);

    if (block.mainLight == nullptr)
    {
        if (values != nullptr)
        {
            values->vectors[ix.worldSpaceLightPos0] = Vector4f(0, 0, 0, 0);
            values->vectors[ix.lightColor0] = Vector4f(0, 0, 0, 0);
        }
        return;
    }
    const ActiveLight& main = *block.mainLight;
    // Probe occlusion scales the main light's colour; it is 1 for objects without a probe, which
    // leaves the colour unchanged.
    SetupMainOrAddLight(main, Vector4f(-main.direction.x, -main.direction.y, -main.direction.z, 0.0f), block.probeOcclusion, passContext, spotDefault, pointDefault);
}

void SetupForwardAddLight(const ActiveLight& light, float lightScale, ShaderPassContext& passContext, Texture* spotDefault, Texture* pointDefault)
{
    SetupMainOrAddLight(light, LightWorldPositionValue(light), lightScale, passContext, spotDefault, pointDefault);
}

// Fills the slots for vertex-lit passes in view space, so the device's view matrix must be set
// before this call. Slots past count get black, and the keyword is chosen from the whole set of
// lights rather than per light.
void SetupVertexLightShaderParams(int count, const GfxVertexLight* lights, ShaderPassContext& passContext)
{
    count = std::clamp(count, 0, int(kMaxVertexLitLights));
    ClearLightTypeKeywords(passContext);
    bool anySpot = false, anyNonDirectional = false;
    BuiltinShaderParamValues* values = DeviceBuiltins();
    const LightBuiltinIndices& ix = Indices();
    const Matrix4x4f view = values != nullptr ? values->matrices[kShaderMatView] : Matrix4x4f::identity;
    for (int i = 0; i < kMaxVertexLitLights; ++i)
    {
        if (i >= count)
        {
            if (values != nullptr)
            {
                values->vectors[ix.lightColor + i] = Vector4f(0, 0, 0, 0);
                values->vectors[ix.lightPosition + i] = Vector4f(0, 0, 1, 0);
            }
            continue;
        }
        const GfxVertexLight& light = lights[i];
        anySpot = anySpot || light.type == kLightSpot;
        anyNonDirectional = anyNonDirectional || light.type != kLightDirectional;
        if (values == nullptr)
            continue;
        values->vectors[ix.lightColor + i] = LightColorVector(light.color);
        const Vector3f p(light.position.x, light.position.y, light.position.z);
        if (light.type == kLightDirectional)
        {
            // For directional lights the position field is used as a direction, so it is rotated
            // without translation and negated to point at the light.
            const Vector3f v = -view.MultiplyVector3(p);
            values->vectors[ix.lightPosition + i] = Vector4f(v.x, v.y, v.z, 0.0f);
        }
        else
        {
            const Vector3f v = view.MultiplyPoint3(p);
            values->vectors[ix.lightPosition + i] = Vector4f(v.x, v.y, v.z, 1.0f);
        }
        const float rangeSquared = light.range * light.range;
        if (light.spotAngle > 0.0f)
        {
            const Vector3f d = -view.MultiplyVector3(Vector3f(light.spotDirection.x, light.spotDirection.y, light.spotDirection.z));
            values->vectors[ix.spotDirection + i] = Vector4f(d.x, d.y, d.z, 0.0f);
            const float a = light.spotAngle * kForwardDegToRad;
            const float cosHalf = std::cos(a * 0.5f);
            // The gap between the cosines of a quarter and half of the full angle is the falloff
            // band. At 60 degrees these are about 0.966 and 0.866, so the stored factor is about
            // 10. The zero check avoids dividing by zero for angles too small to tell apart.
            const float difference = std::cos(a * 0.25f) - cosHalf;
            values->vectors[ix.lightAtten + i] = Vector4f(cosHalf, difference != 0.0f ? 1.0f / difference : 1.0f, light.quadAtten, rangeSquared);
        }
        else
        {
            values->vectors[ix.spotDirection + i] = Vector4f(0, 0, 1, 0);
            // A cosine limit of -1 is the lowest possible, so no direction falls outside the cone
            // and the light shines all round.
            values->vectors[ix.lightAtten + i] = Vector4f(-1.0f, 1.0f, light.quadAtten, rangeSquared);
        }
    }
    if (values != nullptr)
        values->vectors[ix.vertexLightParams] = Vector4f(float(count), 0.0f, 1.0f, 0.0f);
    // One spot light is enough to select the spot keyword for the whole draw; point comes next,
    // and purely directional or empty sets leave all light type keywords off.
    if (anySpot)
        passContext.keywords.Enable(kLightKeywordSpot);
    else if (anyNonDirectional)
        passContext.keywords.Enable(kLightKeywordPoint);
}

void SetupVertexLights(int count, const ActiveLight* const* lights, ShaderPassContext& passContext)
{
    GfxVertexLight vertexLights[kMaxVertexLitLights];
    // Clamped here as well as in the callee, because the loop below writes to a local array of
    // that size.
    count = std::clamp(count, 0, int(kMaxVertexLitLights));
    for (int i = 0; i < count; ++i)
    {
        vertexLights[i] = lights[i]->vertexLight;
        const float fade = lights[i]->fadeFactor;
        // The fade goes into a copy, so the shared ActiveLight keeps its full colour. Alpha is
        // fixed at 1 and does not fade.
        vertexLights[i].color = ColorRGBAf(vertexLights[i].color.r * fade, vertexLights[i].color.g * fade, vertexLights[i].color.b * fade, 1.0f);
    }
    SetupVertexLightShaderParams(count, vertexLights, passContext);
}

// Works straight from Light objects instead of ActiveLights, so no fade is applied. It also sets
// the ambient colour, which the other overload leaves alone.
void SetupVertexLights(const dynamic_array<Light*>& lights, ShaderPassContext& passContext)
{
    if (BuiltinShaderParamValues* values = DeviceBuiltins())
        if (RenderSettings* settings = GetRenderSettingsPtr())
            values->vectors[Indices().lightModelAmbient] = LightColorVector(settings->GetFFAmbientDeviceColor());
    GfxVertexLight vertexLights[kMaxVertexLitLights];
    int count = 0;
    // Null entries are skipped without using up a slot, so the lights stay packed at the front as
    // the callee expects.
    for (size_t i = 0; i < lights.size() && count < kMaxVertexLitLights; ++i)
        if (lights[i] != nullptr)
            vertexLights[count++] = lights[i]->GetLightData().m_VertexLight;
    SetupVertexLightShaderParams(count, vertexLights, passContext);
}

// The rectangles are fractions of the viewport. In stereo the array is indexed by the active eye,
// so it needs an entry for each eye; otherwise the first is used. With an 800 wide viewport at x
// 100, a rectangle at 0.25 and 0.5 wide becomes x 300, width 400.
void SetLightScissorRect(const Rectf* rects, bool stereo, const Rectf& viewport, bool noViewportOffset, GfxDevice& device)
{
    const Rectf& r = rects[stereo ? int(device.GetStereoActiveEye()) : 0];
    float x = r.x * viewport.width, y = r.y * viewport.height;
    const float width = r.width * viewport.width, height = r.height * viewport.height;
    if (!noViewportOffset)
    {
        x += viewport.x;
        y += viewport.y;
    }
    // Adding 0.5 before the floor rounds to the nearest pixel, also for negative coordinates,
    // where a plain cast would round towards zero.
    device.SetScissorRect(RectInt(int(std::floor(x + 0.5f)), int(std::floor(y + 0.5f)), int(std::floor(width + 0.5f)), int(std::floor(height + 0.5f))));
}

// Undoes SetLightScissorRect: a caller that already had a scissor passes restore and its old
// rectangle; otherwise previous is ignored and scissoring is turned off.
void ClearScissorRect(bool restore, const RectInt& previous, GfxDevice& device)
{
    if (restore)
        device.SetScissorRect(previous);
    else
        device.DisableScissor();
}
