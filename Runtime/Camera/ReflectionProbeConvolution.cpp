/*
 * Runs the GPU passes that blur a cubemap's mip chain and blend two cubemaps into a render target.
 * Both entry points fetch their materials, open a target scope, collect shader values in a
 * MaterialStateCache and draw one quad for each face and level through DrawCubeFaceQuad. The
 * convolution swaps source and destination from level to level and can be split over several calls
 * by face mask and mip range. The pass materials are shared, made on first use and found again by
 * instance ID until cleanup destroys them.
 */
#include "Runtime/Camera/ReflectionProbeConvolution.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Camera/CameraStandaloneRender.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// Directions to the corners of each face, in the order +X, -X, +Y, -Y, +Z, -Z. DrawCubeFaceQuad
// puts corners 0, 1, 2 and 3 at (0,0), (1,0), (1,1) and (0,1), so reordering a row would turn or
// mirror that face.
const Vector3f kCubeFaceCorners[6][4] = {
    { Vector3f(1, 1, 1), Vector3f(1, 1, -1), Vector3f(1, -1, -1), Vector3f(1, -1, 1) },
    { Vector3f(-1, 1, -1), Vector3f(-1, 1, 1), Vector3f(-1, -1, 1), Vector3f(-1, -1, -1) },
    { Vector3f(-1, 1, -1), Vector3f(1, 1, -1), Vector3f(1, 1, 1), Vector3f(-1, 1, 1) },
    { Vector3f(-1, -1, 1), Vector3f(1, -1, 1), Vector3f(1, -1, -1), Vector3f(-1, -1, -1) },
    { Vector3f(-1, 1, 1), Vector3f(1, 1, 1), Vector3f(1, -1, 1), Vector3f(-1, -1, 1) },
    { Vector3f(1, 1, -1), Vector3f(-1, 1, -1), Vector3f(-1, -1, -1), Vector3f(1, -1, -1) },
};

namespace
{
    const ProfilerInformation kCubeConvolutionMarker("ReflectionProbes.Convolution");
    const ProfilerInformation kCubeBlendMarker("BlendCubemap");
    const int kCubePassFaceCount = 6;
    // A convolution counts as complete when the mask includes this face, so callers that go face
    // by face must finish with it.
    const int kCubePassLastFace = 5;
    const float kCubeBlurRadius = 3.0f;
    // The coarsest level the glossiness chain reads, and the exponent and
    // scale that map a level's glossiness to the texel footprint it reads.
    const int kCubeMaxReadLevel = 7;
    // Level 6 is where the scaled glossiness reaches 1.
    const float kCubeGlossinessLevels = 6.0f;
    const float kCubeGlossinessExponent = 1.9f;
    // The full-screen projection of every pass.
    const float kCubePassOrthoNear = -1.0f, kCubePassOrthoFar = 100.0f;

    struct CubePassNames
    {
        Prismel::FastPropertyName mainTex{"_MainTex"};
        Prismel::FastPropertyName texel{"_Texel"};
        Prismel::FastPropertyName scale{"_Scale"};
        Prismel::FastPropertyName radius{"_Radius"};
        Prismel::FastPropertyName level{"_Level"};
        Prismel::FastPropertyName texA{"_TexA"};
        Prismel::FastPropertyName texB{"_TexB"};
        Prismel::FastPropertyName value{"_value"};
    };
    const CubePassNames& CubePassPropertyNames()
    {
        // Built on the first call and not during static initialisation, then shared by the passes.
        static const CubePassNames s_Names;
        return s_Names;
    }

    // The values index both the shader names and the material IDs below, so the three must stay in
    // the same order, with the count last.
    enum CubePassShader { kCubeShaderBlur, kCubeShaderCopy, kCubeShaderBlend, kCubePassShaderCount };
    const char* const kCubePassShaderNames[kCubePassShaderCount] = { "Hidden/CubeBlur", "Hidden/CubeCopy", "Hidden/CubeBlend" };
    // By instance ID: a kept material can be destroyed from elsewhere (an
    // unload of engine objects, a test); it is then made again.
    int s_CubePassMaterialIDs[kCubePassShaderCount] = { 0, 0, 0 };

    Material* GetCubePassMaterial(CubePassShader which)
    {
        if (Material* existing = dynamic_pptr_cast<Material*>(InstanceIDToObject(s_CubePassMaterialIDs[which])))
            return existing;
        // A missing mapper or shader gives null and records nothing, so a later call tries again.
        // The passes check for null before they touch the device.
        ScriptMapper* mapper = GetScriptMapperPtr();
        Shader* shader = mapper != nullptr ? mapper->FindShader(kCubePassShaderNames[which]) : nullptr;
        if (shader == nullptr)
            return nullptr;
        Material* material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
        s_CubePassMaterialIDs[which] = material != nullptr ? material->GetInstanceID() : 0;
        return material;
    }

    void ReleaseCubePassMaterials(void*)
    {
        CleanupCubePassMaterials();
    }
    // There is no initialise callback because the materials are made on demand; this just
    // registers their destruction.
    RegisterRuntimeInitializeAndCleanup s_CubePassMaterialCleanup(nullptr, ReleaseCubePassMaterials, 0);

    // The edge length of a level, or 0 past the end of the chain, which is what stops the loops
    // over levels. For width 128, level 7 is 1 and level 8 is 0. The bound on the level avoids an
    // undefined shift.
    int CubeLevelSize(int width, unsigned level)
    {
        return level < 31 ? (width >> level) : 0;
    }

    // The render target of a pass's start and its full-screen projection;
    // the back buffer and the saved matrices again at the end.
    class CubePassTargetScope
    {
    public:
        CubePassTargetScope(GfxDevice& device, RenderTexture* first)
        {
            RenderTexture::SetActive(first, 0, 0);
            LoadFullScreenOrthoMatrix(kCubePassOrthoNear, kCubePassOrthoFar, true, device);
        }
        ~CubePassTargetScope() { RenderTexture::SetBackbufferActive(); }

    private:
        // As a member this is constructed before the constructor body loads the projection, so it
        // saves the caller's matrices. It is destroyed after the destructor body has made the back
        // buffer active.
        DeviceMVPMatricesState m_Matrices;
    };

    // Hands out a new depth for each quad, one step from the last, across a whole convolution.
    class CubeQuadDepth
    {
    public:
        float Next()
        {
            const float z = m_Z;
            m_Z -= kCubePassQuadDepthStep;
            return z;
        }

    private:
        float m_Z = kCubePassFirstQuadDepth;
    };

    // Draws the chosen faces of one level of the target while sampling the source at a level that
    // may differ and may be fractional, as the glossiness chain needs.
    void CopyCubeLevel(MaterialStateCache& cache, Material* copy, RenderTexture* from, RenderTexture* to, int level, float readLevel, int faceMask,
                   CubeQuadDepth& depth)
    {
        cache.SetMaterial(copy);
        for (int face = 0; face < kCubePassFaceCount; ++face)
        {
            if ((faceMask & (1 << face)) == 0)
                continue;
            // Set again for every face, because drawing a quad clears the collected properties.
            cache.SetTexture(CubePassPropertyNames().mainTex, from);
            cache.SetFloat(CubePassPropertyNames().level, readLevel);
            DrawCubeFaceQuad(cache, to, level, face, depth.Next());
        }
    }
}

CubePassStats& GetCubePassStats()
{
    static CubePassStats s_Stats;
    return s_Stats;
}

void CleanupCubePassMaterials()
{
    for (int& id : s_CubePassMaterialIDs)
    {
        // The lookup skips a material already destroyed elsewhere. Setting the ID to 0 lets
        // GetCubePassMaterial make a new one afterwards.
        if (Material* material = dynamic_pptr_cast<Material*>(InstanceIDToObject(id)))
            DestroySingleObject(material);
        id = 0;
    }
}

// Maps a level to the mip it should read, by turning glossiness into a footprint v and taking a
// piecewise linear logarithm of it. For width 128 and level 3, g is 0.5 and v about 68.6; the
// largest fitting power of two is 64, so k is 5 and the result about 5.07. Level 6 gives v = 256
// and reads level 7 exactly.
float CalculateGlossinessReadLevel(int level, int width)
{
    // The one-texel level reads the coarsest level directly, without the curve.
    if (CubeLevelSize(width, unsigned(level)) == 1)
        return float(kCubeMaxReadLevel);
    const float g = float(level) / kCubeGlossinessLevels;
    const float v = std::pow(g, kCubeGlossinessExponent) * 2.0f * float(width);
    // The largest k up to the coarsest read level whose footprint 2^(k+1) fits in v.
    int k = kCubeMaxReadLevel;
    // The lower bound ends the search even when v is 0, as it is for level 0.
    while (k > -31 && std::ldexp(1.0f, k + 1) > v)
        --k;
    const float footprint = std::ldexp(1.0f, k + 1);
    // The fraction is linear between powers of two: v = 64 gives 5, 96 gives 5.5 and 128 gives 6.
    return float(k) + (v - footprint) / footprint;
}

// --- the state cache

MaterialStateCache::MaterialStateCache(GfxDevice& device)
    : m_Material(nullptr), m_Channels(nullptr), m_Properties(kMemTempAlloc), m_Device(device), m_PassSetups(0)
{
}

// Sets up pass 0 when the material changes and skips the work when it does not, so the six faces
// of a level share one setup. Without a shared pass context the channels stay null.
void MaterialStateCache::SetMaterial(Material* material)
{
    if (material == m_Material)
        return;
    m_Material = material;
    m_Channels = nullptr;
    if (material != nullptr && g_SharedPassContext != nullptr)
        m_Channels = material->SetPassSlow(0, *g_SharedPassContext, 0, true);
    m_PassSetups++;
    GetCubePassStats().passSetups++;
}

void MaterialStateCache::SetTexture(Prismel::FastPropertyName name, Texture* texture)
{
    // A null texture is skipped, which leaves the property unset for the next draw.
    if (texture != nullptr)
        m_Properties.SetTextureWithNoAuxiliaryProperties(name, texture->GetTextureID(), texture->GetDimension());
}

void MaterialStateCache::SetFloat(Prismel::FastPropertyName name, float value)
{
    m_Properties.SetFloat(name, value);
}

// Hands the collected values to the device and empties the sheet. Values therefore last for one
// quad, and the callers must set them again before the next one.
void MaterialStateCache::ApplyProperties()
{
    m_Device.SetShaderPropertiesCopied(m_Properties);
    m_Properties.Clear(true);
}

// Draws one face of one level. The material must already be set on the cache, since the vertex
// channels come from it. The target is made active before the clear and the draw so that both
// reach the right face and level.
void DrawCubeFaceQuad(MaterialStateCache& cache, RenderTexture* target, int level, int face, float z)
{
    GfxDevice& device = cache.GetDevice();
    RenderTexture::SetActive(target, level, face);
    // Tiled GPUs would otherwise load the old contents of the target first.
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.hasTiledGPU || caps.hasHiddenSurfaceRemovalGPU)
        device.Clear(kGfxClearAll, ColorRGBAf(1.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0);
    cache.ApplyProperties();
    const Vector3f* corners = kCubeFaceCorners[face];
    // In immediate mode a texture coordinate applies to the vertex that follows it, so each
    // direction is given before its position. The unit square fills the target under the
    // full-screen projection.
    device.ImmediateBegin(kPrimitiveQuads, cache.GetChannels());
    device.ImmediateTexCoordAll(corners[0].x, corners[0].y, corners[0].z);
    device.ImmediateVertex(0.0f, 0.0f, z);
    device.ImmediateTexCoordAll(corners[3].x, corners[3].y, corners[3].z);
    device.ImmediateVertex(0.0f, 1.0f, z);
    device.ImmediateTexCoordAll(corners[2].x, corners[2].y, corners[2].z);
    device.ImmediateVertex(1.0f, 1.0f, z);
    device.ImmediateTexCoordAll(corners[1].x, corners[1].y, corners[1].z);
    device.ImmediateVertex(1.0f, 0.0f, z);
    device.ImmediateEnd();
    GetCubePassStats().quads++;
}

// --- convolution

int CubemapGPUConvolution(RenderTexture* src, RenderTexture* dst, bool keepPreviousLevel, int faceMask, unsigned startMip, unsigned endMip,
                          bool finish)
{
    if (src == nullptr || dst == nullptr)
        return -1;
    Material* copy = GetCubePassMaterial(kCubeShaderCopy);
    Material* blur = GetCubePassMaterial(kCubeShaderBlur);
    if (copy == nullptr || blur == nullptr)
        return -1;
    PROFILER_AUTO(kCubeConvolutionMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    AutoGfxDeviceBeginEndFrame frame;
    CubePassTargetScope scope(device, src);
    // The chain is read with nearest filtering while it is built; trilinear filtering comes back
    // on src once the result is 1.
    src->SetFilterMode(kTexFilterNearest);
    dst->SetFilterMode(kTexFilterNearest);

    MaterialStateCache cache(device);
    CubeQuadDepth depth;
    const int width = src->GetWidth();
    const CubePassNames& names = CubePassPropertyNames();

    // 1. The blur chain: odd levels read src and end in dst, even levels the reverse.
    bool lastWasOneTexel = false;
    // Starts at level 1 even when startMip is higher, because the skipped levels still decide
    // whether a copy is needed and whether the chain reaches one texel.
    for (unsigned i = 1; CubeLevelSize(width, i) > 0 && i <= endMip; ++i)
    {
        const int size = CubeLevelSize(width, i);
        if (i >= startMip)
        {
            // Level 1 reads level 0 of src and writes dst, level 2 reads level 1 of dst and writes
            // src. With two different textures a pass never samples the one it draws into.
            RenderTexture* from = (i & 1) ? src : dst;
            RenderTexture* to = (i & 1) ? dst : src;
            cache.SetMaterial(blur);
            for (int face = 0; face < kCubePassFaceCount; ++face)
            {
                if ((faceMask & (1 << face)) == 0)
                    continue;
                cache.SetTexture(names.mainTex, from);
                // The texel size is that of the level being written, while the level read is the
                // next finer one. For width 128 and level 1 this is 1/64, reading level 0.
                cache.SetFloat(names.texel, 1.0f / float(size));
                cache.SetFloat(names.scale, 1.0f);
                cache.SetFloat(names.radius, kCubeBlurRadius);
                cache.SetFloat(names.level, float(i - 1));
                DrawCubeFaceQuad(cache, to, int(i), face, depth.Next());
            }
        }
        else if (i + 1 == startMip && (i & 1) && src != dst && !keepPreviousLevel)
        {
            // The next, even, level reads this one from dst.
            CopyCubeLevel(cache, copy, src, dst, int(i), float(i), faceMask, depth);
        }
        lastWasOneTexel = size == 1;
    }

    int result = 0;
    // Odd levels from startMip on are already in dst, so the others are copied there first. With
    // width 128 and startMip 4, levels 0 to 4 and 6 are copied, while 5 and 7 are in place.
    if (lastWasOneTexel && finish)
    {
        // 2. dst gets the whole blurred chain, then src the glossiness chain read from it.
        for (unsigned j = 0; CubeLevelSize(width, j) > 0; ++j)
            if (j < startMip || (j & 1) == 0)
                CopyCubeLevel(cache, copy, src, dst, int(j), float(j), faceMask, depth);
        // The glossiness levels are fractional, such as 5.07, so reading them needs blending
        // between two mips.
        dst->SetFilterMode(kTexFilterTrilinear);
        // Level 0 is left out, so src keeps its sharp picture there.
        for (int level = 1; CubeLevelSize(width, unsigned(level)) > 0; ++level)
            CopyCubeLevel(cache, copy, dst, src, level, CalculateGlossinessReadLevel(level, width), faceMask, depth);
        result = (faceMask & (1 << kCubePassLastFace)) ? 1 : 0;
    }
    else if (src != dst)
    {
        // 3. The odd levels back into src.
        for (unsigned j = 1; CubeLevelSize(width, j) > 0; j += 2)
        {
            if (j < startMip || j > endMip)
                continue;
            CopyCubeLevel(cache, copy, dst, src, int(j), float(j), faceMask, depth);
            if (CubeLevelSize(width, j) == 1 && (faceMask & (1 << kCubePassLastFace)))
                result = 1;
        }
    }
    if (result == 1)
        src->SetFilterMode(kTexFilterTrilinear);
    return result;
}

// --- blend

bool CubemapGPUBlend(Texture* a, Texture* b, float t, RenderTexture* target)
{
    Material* blend = GetCubePassMaterial(kCubeShaderBlend);
    // Nothing has been changed yet at this point, so a false result leaves the device and the
    // target untouched.
    if (blend == nullptr || target == nullptr)
        return false;
    PROFILER_AUTO(kCubeBlendMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    CubePassTargetScope scope(device, target);
    const CubePassNames& names = CubePassPropertyNames();
    // The textures and the weight go on the material itself and must be set before SetMaterial
    // sets up the pass. The level goes through the cache because it changes between quads.
    blend->SetTexture(names.texA, a);
    blend->SetTexture(names.texB, b);
    // Weights outside the range are clamped: 1.5 acts as 1 and -0.5 as 0.
    blend->SetFloat(names.value, std::min(std::max(t, 0.0f), 1.0f));
    MaterialStateCache cache(device);
    cache.SetMaterial(blend);
    const int width = target->GetWidth();
    for (unsigned level = 0; CubeLevelSize(width, level) > 0; ++level)
    {
        // Level 0 is drawn in any case. Further levels are skipped when the target has none or
        // generates its own from level 0.
        if (level > 0 && (target->GetGenerateMips() || !target->GetMipMap()))
            break;
        for (int face = 0; face < kCubePassFaceCount; ++face)
        {
            cache.SetFloat(names.level, float(level));
            DrawCubeFaceQuad(cache, target, int(level), face, kCubePassFirstQuadDepth);
        }
    }
    return true;
}
