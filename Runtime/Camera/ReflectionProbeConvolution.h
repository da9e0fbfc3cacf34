#pragma once
// The GPU passes of realtime reflection probes: the blur and glossiness
// chain that fills a rendered cube map's mip levels (CubemapGPUConvolution)
// and the copy or blend of cube maps into a target (CubemapGPUBlend). Every
// pass draws one immediate-mode quad per face and mip level with a material
// of one of the hidden shaders "Hidden/CubeBlur", "Hidden/CubeCopy" and
// "Hidden/CubeBlend", found by name through the script mapper; without them
// the passes do nothing and say so by their result. Main thread, with a
// device.
#include <cstdint>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

class GfxDevice;
class Material;
class RenderTexture;
class Texture;
class ChannelAssigns;

// The corner directions of each cube face (+X, -X, +Y, -Y, +Z, -Z), c0..c3.
extern const Vector3f kCubeFaceCorners[6][4];

// The depth of the first quad of a pass; each further quad of a convolution
// is 2^-16 nearer, so no quad is rejected against an earlier one.
const float kCubePassFirstQuadDepth = 0.99998474f;
const float kCubePassQuadDepthStep = 1.0f / 65536.0f;

// The mip level of the blurred chain that output level `level` of the
// glossiness chain reads, for a cube map `width` texels wide.
float CalculateGlossinessReadLevel(int level, int width);

// Batches the passes' state: pass 0 of a material is set up once per change
// of material; per-draw values go into one sheet handed to the device per quad.
class MaterialStateCache
{
public:
    explicit MaterialStateCache(GfxDevice& device);

    void SetMaterial(Material* material);
    void SetTexture(Prismel::FastPropertyName name, Texture* texture);
    void SetFloat(Prismel::FastPropertyName name, float value);
    // Hands the sheet to the device and empties it.
    void ApplyProperties();

    const ChannelAssigns* GetChannels() const { return m_Channels; }
    GfxDevice& GetDevice() const { return m_Device; }
    int GetPassSetupCount() const { return m_PassSetups; }

private:
    Material* m_Material;
    const ChannelAssigns* m_Channels;
    ShaderPropertySheet m_Properties;
    GfxDevice& m_Device;
    int m_PassSetups;
};

// One full-target quad into (level, face) of target at depth z.
void DrawCubeFaceQuad(MaterialStateCache& cache, RenderTexture* target, int level, int face, float z);

// Fills src's mip chain (see the .cpp): -1 when a texture is null or the
// copy or blur shader is missing; 1 when the call finished the chain with
// face 5 in the mask (src then filters trilinearly); else 0. src and dst
// have one size and format; src level 0 holds the rendered faces.
int CubemapGPUConvolution(RenderTexture* src, RenderTexture* dst, bool keepPreviousLevel, int faceMask, unsigned startMip, unsigned endMip,
                          bool finish);

// Draws lerp(a, b, t) (t clamped to 0..1) into every face of every mip level
// of target (level 0 only when it makes its own mip maps); false without
// the blend shader.
bool CubemapGPUBlend(Texture* a, Texture* b, float t, RenderTexture* target);

// What the passes did since the last reset: quads drawn and material pass
// set-ups, for tests and benchmarks.
struct CubePassStats
{
    int quads = 0;
    int passSetups = 0;
};
CubePassStats& GetCubePassStats();

// Drops the kept materials (made again on the next pass).
void CleanupCubePassMaterials();
