#pragma once
// Small steps every render loop shares: which passes the quality level
// allows, which sub-shader a replacement shader provides for a material, the
// per-object matrix and lightmap state, the lightmap decode constants and a
// full-screen quad drawn in camera space. Main thread (or the render job
// that owns the pass context), on the current device.
#include <cstddef>
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class ChannelAssigns;
class GfxDevice;
class Material;
class Shader;
class SharedMaterialData;
class SharedLightmapSettingsData;
struct ShaderPassContext;
struct ShaderReplaceData;

// Bits of GetCurrentRenderOptions; a pass whose option bit is set needs the
// matching render option.
enum RenderOptions
{
    kRenderOptionSoftVegetation = 1 << 0
};

// Which eye a full-screen quad is for (mono draws for both).
enum MonoOrStereoscopicEye
{
    kMonoOrStereoscopicEyeLeft = 0,
    kMonoOrStereoscopicEyeRight = 1,
    kMonoOrStereoscopicEyeMono = 2
};

// The static and realtime lightmap indices of an object; any value above
// 0xFFFD means no lightmap.
struct LightmapIndices
{
    uint16_t staticIndex;
    uint16_t realtimeIndex;
};

// Soft vegetation of the current quality level (0 without quality settings).
unsigned GetCurrentRenderOptions();
// Whether pass passIndex of the active sub-shader of the material's shader
// is drawn under the current render options (false when there is no such pass).
bool CheckShouldRenderPass(int passIndex, Material& material);

// The sub-shader to draw with: without a replacement the shader's active
// one; a replacement without tag (tagID < 0) uses its sub-shader 0; a
// negative tagValue takes the shader's own value of the tag; -1 means not drawn.
int CalculateSubShaderIndexToUse(const Shader* shader, const Shader* replacement, int tagID, int tagValue);
// The same with the material's own override of the replacement tag taking
// precedence (its sorted tag map searched by lower bound).
int CalculateSubShaderIndexToUse(const Shader* shader, const ShaderReplaceData& replaceData, const SharedMaterialData& material);

// Asks the cache for a record a loop reaches a few steps later. Sorted draw
// order visits render nodes (several cache lines each) scattered over the
// queue's pages; waiting for each on arrival cost more than the drawing.
// Every line the record can touch is asked for, without a loop at run time
// (it runs once per draw; a prefetch never faults, so the line after an
// aligned record may be asked for too).
template<size_t kSize>
inline void PrefetchRecord(const void* data)
{
    static_assert(kSize > 0 && kSize <= 1024, "a record of a few lines");
    const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~uintptr_t(63);
#pragma GCC unroll 17
    for (size_t line = 0; line <= kSize / 64; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(first + 64 * line));
}

// Puts a world matrix and its transform type on the current device.
void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType);
// "korvi_Lightmap_HDR" and "korvi_DynamicLightmap_HDR" in the context's sheet.
void SetupLightmaps(const Vector4f& decode, const Vector4f& realtimeDecode, ShaderPassContext& context);
// The lightmap keywords of an object in the context, and for a lightmapped
// object the device's built-in lightmap textures. Realtime lightmaps are
// never drawn by the forward loop, so DYNAMICLIGHTMAP_OFF always.
void SetupObjectLightmaps(const SharedLightmapSettingsData& settings, const LightmapIndices& indices, ShaderPassContext& context);

// One immediate quad over rect (viewport coordinates); each vertex carries
// its camera-space point at depth as normal and (x, y, 0) as position.
void RenderFullScreenQuad(GfxDevice& device, const Camera& camera, const ChannelAssigns* channels, const Rectf& rect, float depth);
void RenderFullScreenQuad(GfxDevice& device, const Camera& camera, const ChannelAssigns* channels, const Rectf& rect, float depth,
    MonoOrStereoscopicEye eye);
