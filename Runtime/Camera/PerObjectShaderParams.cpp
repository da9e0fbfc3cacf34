/*
 * Writes the shader values that differ between objects, either straight into the device's table or
 * as per-instance properties of the batch renderer, with the same packing code for both. A cache
 * constructor fills the table directly and starts with a matching record of what is set. Later
 * calls skip a value the record shows to be in place; otherwise they flush the queued instances
 * and then set the new value. The flush has to come first, or instances already queued would be
 * drawn with a later object's values. SetupLODFade and SetupOddNegativeScale stay outside this
 * scheme: they write the table at once, without compare or flush.
 */
#include "Runtime/Camera/PerObjectShaderParams.h"
#include <cmath>
#include <cstring>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // Where a set of built-in values goes: straight into the device's table
    // (the defaults a cache starts from) or through the batch renderer's
    // per-instance queue (changes between instances).
    class BuiltinWriter
    {
    public:
        // Each constructor sets one of the two pointers and leaves the other null; the write
        // methods choose their target by testing m_Properties alone.
        explicit BuiltinWriter(BuiltinShaderParamValues& values) : m_Values(&values) {}
        explicit BuiltinWriter(ApplyBuiltinInstanceProperty& properties) : m_Properties(&properties) {}

        void Vector(int index, const Vector4f& value)
        {
            if (m_Properties != nullptr)
                m_Properties->SetVectorParam(index, value);
            else
                m_Values->vectors[index] = value;
        }
        void Matrix(int index, const Matrix4x4f& value)
        {
            if (m_Properties != nullptr)
                m_Properties->SetMatrixParam(index, value);
            else
                m_Values->matrices[index] = value;
        }
        void Texture(int index, TextureDimension dimension, TextureID texture)
        {
            if (m_Properties != nullptr)
            {
                m_Properties->SetTexEnv(index, dimension, texture);
                return;
            }
            // A direct write has to supply the property name itself: the table index combined with
            // the built-in texture flag.
            Prismel::FastPropertyName name;
            name.index = Prismel::FastPropertyName::kBuiltinTexEnv | index;
            m_Values->texEnvs[index].SetTextureInfo(texture, dimension, name);
        }

    private:
        BuiltinShaderParamValues* m_Values = nullptr;
        ApplyBuiltinInstanceProperty* m_Properties = nullptr;
    };

    const Vector4f kDefaultLightmapST(1, 1, 0, 0);

    // Packs 9 coefficients per channel into seven vectors. k[6] belongs to a term of the form
    // 3z²-1, so it is split: -k[6] joins the constant k[0] and 3 * k[6] goes with the quadratic
    // terms. With k[0] = 100 and k[6] = 106 that gives -6 and 318.
    void WriteSHConstants(BuiltinWriter& writer, const SphericalHarmonicsL2& probe)
    {
        // Adding c to the red vector's number works only while the red, green and blue numbers are
        // consecutive, as 63 to 65 and 66 to 68 are.
        for (int c = 0; c < SphericalHarmonicsL2::kChannelCount; c++)
        {
            const float* k = probe.GetPtr(c);
            writer.Vector(kShaderVecSHAr + c, Vector4f(k[3], k[1], k[2], k[0] - k[6]));
            writer.Vector(kShaderVecSHBr + c, Vector4f(k[4], k[5], 3.0f * k[6], k[7]));
        }
        writer.Vector(kShaderVecSHC, Vector4f(probe.GetPtr(0)[8], probe.GetPtr(1)[8], probe.GetPtr(2)[8], 1.0f));
    }

    // The sign is dropped here and reaches the shader only through the keywords. A fade of 0.57
    // gives 16 * 0.57 = 9.12, so step 9 and y = 0.5625.
    Vector4f LODFadeVector(float fade)
    {
        const float magnitude = std::fabs(fade);
        // The cap keeps a full fade of 1.0, which would be step 16, at 15/16.
        const float step = std::fmin(std::floor(16.0f * magnitude), 15.0f);
        return Vector4f(magnitude, step / 16.0f, 0.0f, 0.0f);
    }

    // True as soon as one component is near zero, not only for a zero vector, because the caller
    // divides by all three.
    bool IsApproximatelyZero(const Vector3f& v)
    {
        return CompareApproximately(v.x, 0.0f) || CompareApproximately(v.y, 0.0f) || CompareApproximately(v.z, 0.0f);
    }

    // The size factor is one over the full box size. With centre 1 and extent 2 the minimum is -1
    // and the factor 0.5 / 2 = 0.25, so (p - min) * factor runs from 0 to 1 across the box.
    void WriteProxyVolume(BuiltinWriter& writer, const LightProbeProxyVolumeSample& sample, bool inUse)
    {
        const Vector3f& centre = sample.bounds.m_Center;
        const Vector3f& extent = sample.bounds.m_Extent;
        writer.Vector(kShaderVecProbeVolumeMin, Vector4f(centre.x - extent.x, centre.y - extent.y, centre.z - extent.z, 0.0f));
        // A flat volume would divide by zero: it samples as a unit volume instead.
        const Vector4f sizeInv = inUse && !IsApproximatelyZero(extent)
            ? Vector4f(0.5f / extent.x, 0.5f / extent.y, 0.5f / extent.z, 0.0f) : Vector4f(1, 1, 1, 0);
        writer.Vector(kShaderVecProbeVolumeSizeInv, sizeInv);
        writer.Matrix(kShaderMatProbeVolumeWorldToObject, sample.worldToObject);
        writer.Vector(kShaderVecProbeVolumeParams, Vector4f(inUse ? 1.0f : 0.0f, sample.localSpace ? 1.0f : 0.0f, sample.texelSizeX, 0.0f));
        writer.Texture(kShaderTexEnvProbeVolumeSH, kTexDimTex3D, sample.texture);
    }

    void WriteReflections(BuiltinWriter& writer, const ReflectionSample& sample)
    {
        for (int p = 0; p < 2; p++)
        {
            const ReflectionProbeSampleData& probe = sample.probes[p];
            // Each probe owns four consecutive vectors, written below at base + 0 to base + 3.
            const int base = p == 0 ? kShaderVecSpecCube0HDR : kShaderVecSpecCube1HDR;
            writer.Vector(base + 0, probe.hdrDecode);
            writer.Vector(base + 1, Vector4f(probe.boxMax.x, probe.boxMax.y, probe.boxMax.z, 1.0f));
            // The blend factor between the two probes travels in the w of probe 0's box minimum;
            // probe 1 has a constant 1 there.
            writer.Vector(base + 2, Vector4f(probe.boxMin.x, probe.boxMin.y, probe.boxMin.z, p == 0 ? sample.blend : 1.0f));
            writer.Vector(base + 3, probe.position);
            writer.Texture(p == 0 ? kShaderTexEnvSpecCube0 : kShaderTexEnvSpecCube1, kTexDimCube, probe.texture);
        }
    }
}

// --- light-probe lighting ---

void SetSHConstants(BatchRenderer& batchRenderer, const SphericalHarmonicsL2& probe)
{
    // Queued instances still need the old probe, so they are drawn before any of the seven vectors
    // changes.
    batchRenderer.FlushIfQueued();
    batchRenderer.GetPerInstanceProperties().Reserve(7);
    BuiltinWriter writer(batchRenderer.GetPerInstanceProperties());
    WriteSHConstants(writer, probe);
}

SHConstantCache::SHConstantCache(BatchRenderer& batchRenderer, RenderLoopStats& stats) : m_BatchRenderer(batchRenderer), m_Stats(stats)
{
    // m_Applied must equal what is written to the table here, since Apply trusts it from the first
    // call on; m_AppliedIsZero starts as true for the same reason.
    m_ZeroProbe.SetZero();
    m_Applied = m_ZeroProbe;
    BuiltinWriter writer(batchRenderer.GetPerInstanceProperties().GetValues());
    WriteSHConstants(writer, m_ZeroProbe);
}

void SHConstantCache::Apply(const SphericalHarmonicsL2& probe)
{
    // Bit patterns, not values: -0 and NaN changes count, and unchanged
    // objects cost one compare.
    if (memcmp(m_Applied.sh, probe.sh, sizeof(probe.sh)) == 0)
        return;
    m_Applied = probe;
    // Cleared for every new probe; ApplyZeroSlow sets it again once Apply has returned.
    m_AppliedIsZero = false;
    m_Stats.builtinValueChanges++;
    SetSHConstants(m_BatchRenderer, probe);
}

void SHConstantCache::ApplyZeroSlow()
{
    // Apply may return early if a zero probe was set through it before. The flag is set in both
    // cases, so the next ApplyZero skips even the compare.
    Apply(m_ZeroProbe);
    m_AppliedIsZero = true;
}

// --- lightmap scale-offset ---

bool HasPerInstanceLightmapST(const RenderNodeQueue::Node& node)
{
    const uint16_t* indices = node.sharedData.lightmapIndex;
    const auto unlit = [](uint16_t index) { return index >= kLightmapIndexNotLightmapped; };
    // One valid index, static or dynamic, is enough to count as lightmapped.
    if (unlit(indices[kStaticLightmap]) && unlit(indices[kDynamicLightmap]))
        return false;
    return node.staticBatchIndex == 0;
}

LightmapSTCache::LightmapSTCache(BatchRenderer& batchRenderer, RenderLoopStats& stats) : m_BatchRenderer(batchRenderer), m_Stats(stats)
{
    // Written without a flush to match m_DefaultsSet, which starts as true.
    BuiltinShaderParamValues& values = batchRenderer.GetPerInstanceProperties().GetValues();
    values.vectors[kShaderVecLightmapST] = kDefaultLightmapST;
    values.vectors[kShaderVecDynamicLightmapST] = kDefaultLightmapST;
}

void LightmapSTCache::Apply(const RenderNodeQueue::Node& node)
{
    ApplyBuiltinInstanceProperty& properties = m_BatchRenderer.GetPerInstanceProperties();
    // A node with its own values is written every time, without comparing: two such nodes in a row
    // cost two flushes and two counted changes.
    if (HasPerInstanceLightmapST(node))
    {
        m_BatchRenderer.FlushIfQueued();
        properties.SetVectorParam(kShaderVecLightmapST, node.sharedData.lightmapST[kStaticLightmap]);
        properties.SetVectorParam(kShaderVecDynamicLightmapST, node.sharedData.lightmapST[kDynamicLightmap]);
        m_DefaultsSet = false;
        m_Stats.builtinValueChanges++;
        return;
    }
    // Runs of nodes without their own values stay in one batch, since only the first after a
    // lightmapped node writes.
    if (m_DefaultsSet)
        return;
    m_BatchRenderer.FlushIfQueued();
    properties.SetVectorParam(kShaderVecLightmapST, kDefaultLightmapST);
    properties.SetVectorParam(kShaderVecDynamicLightmapST, kDefaultLightmapST);
    m_DefaultsSet = true;
    m_Stats.builtinValueChanges++;
}

// --- LOD cross-fade ---

float SignOrZero(float value)
{
    // -0 compares equal to 0 and so returns +0 as well.
    if (value == 0.0f)
        return 0.0f;
    return value < 0.0f ? -1.0f : 1.0f;
}

// Both keywords are set in each branch, so nothing is left over from the previous object and the
// two are never on together.
void SetupLODFadeKeyword(ShaderPassContext& context, int sign)
{
    if (sign < 0)
    {
        context.keywords.Enable(keywords::kLODFadePercentage);
        context.keywords.Disable(keywords::kLODFadeCrossfade);
    }
    else if (sign > 0)
    {
        context.keywords.Enable(keywords::kLODFadeCrossfade);
        context.keywords.Disable(keywords::kLODFadePercentage);
    }
    else
    {
        context.keywords.Disable(keywords::kLODFadePercentage);
        context.keywords.Disable(keywords::kLODFadeCrossfade);
    }
}

void SetupLODFade(GfxDevice& device, ShaderPassContext& context, float fade)
{
    device.GetBuiltinParamValues().vectors[kShaderVecLODFade] = LODFadeVector(fade);
    SetupLODFadeKeyword(context, static_cast<int>(SignOrZero(fade)));
}

LODFadeCache::LODFadeCache(BatchRenderer& batchRenderer) : m_BatchRenderer(batchRenderer)
{
    batchRenderer.GetPerInstanceProperties().GetValues().vectors[kShaderVecLODFade] = Vector4f(0, 0, 0, 0);
}

// Sets the vector but no keywords; those are up to the caller.
void LODFadeCache::ApplyValueOnly(float fade)
{
    const float sign = SignOrZero(fade);
    // A change of sign always writes, even for an equal magnitude such as -0.5 to 0.5.
    if (sign == SignOrZero(m_Applied))
    {
        // Percentage fades (negative) must match; cross-fades share their 16th step.
        if (sign < 0.0f && std::fabs(fade - m_Applied) <= 0.000001f)
            return;
        if (sign > 0.0f && std::floor(16.0f * fade) == std::floor(16.0f * m_Applied))
            return;
        if (sign == 0.0f)
            return;
    }
    m_BatchRenderer.FlushIfQueued();
    m_BatchRenderer.GetPerInstanceProperties().SetVectorParam(kShaderVecLODFade, LODFadeVector(fade));
    m_BatchRenderer.GetStats().builtinValueChanges++;
    // Records the fade that was written, not one that was skipped, so a series of tiny changes
    // cannot drift away from the shader's value unnoticed.
    m_Applied = fade;
}

// --- light-probe proxy volumes ---

void SetLightProbeProxyVolumes(BatchRenderer& batchRenderer, const LightProbeProxyVolumeSample& sample, bool inUse)
{
    batchRenderer.FlushIfQueued();
    BuiltinWriter writer(batchRenderer.GetPerInstanceProperties());
    WriteProxyVolume(writer, sample, inUse);
}

LightProbeProxyVolumeCache::LightProbeProxyVolumeCache(BatchRenderer& batchRenderer, RenderLoopStats& stats)
    : m_BatchRenderer(batchRenderer), m_Stats(stats)
{
    // The volume starts as not in use; m_Handle starts as the invalid handle, so applying that
    // handle first writes nothing.
    LightProbeProxyVolumeSample invalid;
    invalid.Invalidate();
    BuiltinWriter writer(batchRenderer.GetPerInstanceProperties().GetValues());
    WriteProxyVolume(writer, invalid, false);
}

void LightProbeProxyVolumeCache::Apply(int handle, const LightProbeProxyVolumeSample& sample, bool inUse)
{
    // Only the handle is compared: a changed sample or inUse under the same handle is not picked
    // up.
    if (handle == m_Handle)
        return;
    m_Handle = handle;
    m_Stats.builtinValueChanges++;
    SetLightProbeProxyVolumes(m_BatchRenderer, sample, inUse);
}

// --- reflection probes ---

void ApplyReflectionProbeVectorParams(GfxDevice& device, BatchRenderer* batchRenderer, const ReflectionSample& sample)
{
    // No flush happens on this path; a caller passing a batch renderer must have flushed already,
    // as SetReflections does.
    if (batchRenderer != nullptr)
    {
        BuiltinWriter writer(batchRenderer->GetPerInstanceProperties());
        WriteReflections(writer, sample);
        return;
    }
    BuiltinWriter writer(device.GetBuiltinParamValues());
    WriteReflections(writer, sample);
}

void SetReflections(BatchRenderer& batchRenderer, const ReflectionSample& sample)
{
    batchRenderer.FlushIfQueued();
    ApplyReflectionProbeVectorParams(batchRenderer.GetPerInstanceProperties().GetDevice(), &batchRenderer, sample);
}

ReflectionProbeCache::ReflectionProbeCache(BatchRenderer& batchRenderer, RenderLoopStats& stats) : m_BatchRenderer(batchRenderer), m_Stats(stats)
{
    // The null batch renderer selects the direct write, so the table holds the same empty sample
    // as m_Applied.
    ApplyReflectionProbeVectorParams(batchRenderer.GetPerInstanceProperties().GetDevice(), nullptr, m_Applied);
}

void ReflectionProbeCache::Apply(const ReflectionSample& sample)
{
    if (memcmp(&m_Applied, &sample, sizeof(sample)) == 0)
        return;
    m_Applied = sample;
    // Another sample is in place now, so ApplyUnchanging may no longer skip by address; it sets
    // the pointer again after its own Apply.
    m_AppliedFrom = nullptr;
    m_Stats.builtinValueChanges++;
    SetReflections(m_BatchRenderer, sample);
}

// --- mirrored objects ---

void SetupOddNegativeScale(GfxDevice& device, bool oddNegativeScale)
{
    // Touches w only, because x, y and z of this vector hold other data that must survive.
    device.GetBuiltinParamValues().vectors[kShaderVecWorldTransformParams].w = oddNegativeScale ? -1.0f : 1.0f;
}
