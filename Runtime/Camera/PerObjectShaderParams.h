#pragma once
// The built-in shader values that change from object to object while a
// render job walks its passes: light-probe lighting (SH constants), lightmap
// scale-offset, LOD cross-fade, light-probe proxy volume, reflection probes
// and the odd-negative-scale sign. Each cache remembers what it last set,
// writes only when the next object needs a different value (raw compares,
// so unchanged objects cost nothing), and flushes the batch renderer's
// queued instances before a change, so that a batched run always shares its
// values. The constructors put the device's table into the known default
// state. Caches live on a render job's stack next to its batch renderer and
// are used by that job's thread only.
#include <cstdint>
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"

// Numbers in the device's built-in tables of the values set here.
enum
{
    kShaderVecWorldTransformParams = 37,
    kShaderVecLODFade = 60,
    kShaderVecLightmapST = 61,
    kShaderVecDynamicLightmapST = 62,
    kShaderVecSHAr = 63, kShaderVecSHAg = 64, kShaderVecSHAb = 65,
    kShaderVecSHBr = 66, kShaderVecSHBg = 67, kShaderVecSHBb = 68,
    kShaderVecSHC = 69,
    // HDR decode, box maximum, box minimum, probe position of probe 0; probe 1 follows.
    kShaderVecSpecCube0HDR = 108,
    kShaderVecSpecCube1HDR = 112,
    kShaderVecReflectionProbeVectorCount = 4,
    kShaderVecProbeVolumeMin = 119,
    kShaderVecProbeVolumeSizeInv = 120,
    kShaderVecProbeVolumeParams = 121,

    kShaderMatProbeVolumeWorldToObject = 18,

    kShaderTexEnvLightmap = 10,
    kShaderTexEnvLightmapInd = 11,
    kShaderTexEnvSpecCube0 = 19,
    kShaderTexEnvSpecCube1 = 20,
    kShaderTexEnvProbeVolumeSH = 24
};

// --- light-probe lighting ---

// The seven SH vectors of probe through the batch renderer's per-instance
// values (flushing queued instances first).
void SetSHConstants(BatchRenderer& batchRenderer, const SphericalHarmonicsL2& probe);

class SHConstantCache
{
public:
    // Writes a zero probe into the device's table.
    SHConstantCache(BatchRenderer& batchRenderer, RenderLoopStats& stats);
    // Sets the probe unless its 27 values are bit for bit the last applied.
    void Apply(const SphericalHarmonicsL2& probe);
    // Apply of a zero probe, without comparing while the zero probe is the last applied.
    void ApplyZero()
    {
        if (!m_AppliedIsZero)
            ApplyZeroSlow();
    }

private:
    void ApplyZeroSlow();

    BatchRenderer& m_BatchRenderer;
    RenderLoopStats& m_Stats;
    SphericalHarmonicsL2 m_ZeroProbe;
    SphericalHarmonicsL2 m_Applied;
    bool m_AppliedIsZero = true;
};

// --- lightmap scale-offset ---

// Whether the node carries its own lightmap scale-offsets: lightmapped and
// not in a static batch (static batches carry theirs in the mesh).
bool HasPerInstanceLightmapST(const RenderNodeQueue::Node& node);

class LightmapSTCache
{
public:
    // Writes (1, 1, 0, 0) into both scale-offsets of the device's table.
    LightmapSTCache(BatchRenderer& batchRenderer, RenderLoopStats& stats);
    void Apply(const RenderNodeQueue::Node& node);

private:
    BatchRenderer& m_BatchRenderer;
    RenderLoopStats& m_Stats;
    bool m_DefaultsSet = true;
};

// --- LOD cross-fade ---

// 0 for +0 and -0, else the sign (-1 or 1).
float SignOrZero(float value);
// Sign -1: LOD_FADE_PERCENTAGE; 1: LOD_FADE_CROSSFADE; 0: neither.
void SetupLODFadeKeyword(ShaderPassContext& context, int sign);
// The device's LOD fade |fade| and the keywords of its sign.
void SetupLODFade(GfxDevice& device, ShaderPassContext& context, float fade);

class LODFadeCache
{
public:
    // Sets the device's LOD fade to 0.
    explicit LODFadeCache(BatchRenderer& batchRenderer);
    // Keeps the value for a fade of the same sign and the same 16th step
    // (cross-fade) or within 0.000001 (percentage); otherwise flushes and
    // sets korvi_LODFade = (|x|, min(floor(16|x|), 15) / 16, 0, 0).
    void ApplyValueOnly(float fade);
    float GetAppliedValue() const { return m_Applied; }

private:
    BatchRenderer& m_BatchRenderer;
    float m_Applied = 0.0f;
};

// --- light-probe proxy volumes ---

void SetLightProbeProxyVolumes(BatchRenderer& batchRenderer, const LightProbeProxyVolumeSample& sample, bool inUse);

class LightProbeProxyVolumeCache
{
public:
    // Writes the values of an invalidated sample into the device.
    LightProbeProxyVolumeCache(BatchRenderer& batchRenderer, RenderLoopStats& stats);
    // Sets the sample of handle unless handle is the one last applied.
    void Apply(int handle, const LightProbeProxyVolumeSample& sample, bool inUse);
    int GetAppliedHandle() const { return m_Handle; }

private:
    BatchRenderer& m_BatchRenderer;
    RenderLoopStats& m_Stats;
    int m_Handle = kInvalidLightProbeProxyVolumeHandle;
};

// --- reflection probes ---

// The two probes' values: into the device's table (batchRenderer null) or
// through the per-instance values.
void ApplyReflectionProbeVectorParams(GfxDevice& device, BatchRenderer* batchRenderer, const ReflectionSample& sample);
void SetReflections(BatchRenderer& batchRenderer, const ReflectionSample& sample);

class ReflectionProbeCache
{
public:
    // Writes an empty sample into the device.
    ReflectionProbeCache(BatchRenderer& batchRenderer, RenderLoopStats& stats);
    // Sets the sample unless it equals the last applied byte for byte.
    void Apply(const ReflectionSample& sample);
    // Apply of a sample that stays unchanged while the cache lives (the
    // probes context's default): compared only when another was applied since.
    void ApplyUnchanging(const ReflectionSample& sample)
    {
        if (m_AppliedFrom == &sample)
            return;
        Apply(sample);
        m_AppliedFrom = &sample;
    }

private:
    BatchRenderer& m_BatchRenderer;
    RenderLoopStats& m_Stats;
    ReflectionSample m_Applied;
    const ReflectionSample* m_AppliedFrom = nullptr;
};

// --- mirrored objects ---

// w of korvi_WorldTransformParams: -1 for a mirrored (odd negative scale) object, else 1.
void SetupOddNegativeScale(GfxDevice& device, bool oddNegativeScale);
