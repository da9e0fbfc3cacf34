// Per-object built-in values on the recording null device: the numbers of
// the built-in table, the SH constants and their raw-bit cache, lightmap
// scale-offsets (per instance or static batch), LOD fade quantisation and
// keywords, proxy volumes, reflection probes and the mirrored-object sign;
// that every cache flushes queued instances first, so a batched run shares
// its values; and the probe context's lookups and interpolation.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
    // Gives each test a batch renderer over four recording nodes with a shader pass already
    // applied, so that a test can add instances and look at the resulting draws straight away.
    class PerObjectParamsTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            RenderLoopTestBase::SetUp();
            m_Shader = MakeFakeShader(FakeShaderWithLightModes("Test/PerObject", { Prismel::kLightModeForwardBase }));
            m_Material = Acquire(*MakeMaterial(m_Shader));
            // The nodes must be in the queue before the renderer is built on it; tests refer to
            // them by index, 0 to 3.
            for (int i = 0; i < 4; i++)
                m_Queue.AddNode(MakeRecordingNode<0>(true, float(i)));
            m_Renderer.reset(new BatchRenderer(m_Stats, m_Queue, true, false));
            m_Renderer->ApplyShaderPass(m_Context, m_Material, m_Shader, PassOf(m_Shader, 0), 0, 0, false, nullptr);
        }
        void TearDown() override
        {
            // Instances still queued refer to nodes, so they are flushed and the renderer is
            // destroyed before the queue is cleaned up. The base class goes last, as it was set up
            // first.
            m_Renderer->Flush();
            m_Renderer.reset();
            m_Queue.Cleanup();
            RenderLoopTestBase::TearDown();
        }
        // Reads the device's table as it stands now, which is how the tests see a cache's write
        // without drawing anything.
        const Vector4f& Vec(int index) const { return m_Device.GetBuiltinParamValues().vectors[index]; }

        RenderNodeQueue m_Queue;
        ShaderPassContext m_Context;
        RenderLoopStats m_Stats;
        // Held by pointer because it can only be built in SetUp, once the queue has its nodes.
        std::unique_ptr<BatchRenderer> m_Renderer;
        Shader* m_Shader = nullptr;
        SharedMaterialData* m_Material = nullptr;
    };

    // Every coefficient gets its own value, so one packed into the wrong place shows up.
    // Coefficients differ by 1 and channels by 10: with base 100, channel 2's coefficient 8 is
    // 128.
    SphericalHarmonicsL2 NumberedProbe(float base)
    {
        SphericalHarmonicsL2 probe;
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 9; k++)
                probe.GetPtr(c)[k] = base + float(c * 10 + k);
        return probe;
    }
}

// The numbers in the header are plain constants that have to agree with the device's own table. A
// shifted number would still compile and write some other shader value, so they are checked by
// name.
TEST_F(PerObjectParamsTest, TheNumbersNameTheirBuiltInValues)
{
    struct Case { int number; const char* name; };
    // The + 3 and + 2 entries check the order inside a reflection probe's block of four vectors:
    // position last, box minimum third.
    const Case vectors[] = {
        { kShaderVecWorldTransformParams, "korvi_WorldTransformParams" }, { kShaderVecLODFade, "korvi_LODFade" },
        { kShaderVecLightmapST, "korvi_LightmapST" }, { kShaderVecDynamicLightmapST, "korvi_DynamicLightmapST" },
        { kShaderVecSHAr, "korvi_SHAr" }, { kShaderVecSHBb, "korvi_SHBb" }, { kShaderVecSHC, "korvi_SHC" },
        { kShaderVecSpecCube0HDR, "korvi_SpecCube0_HDR" }, { kShaderVecSpecCube0HDR + 3, "korvi_SpecCube0_ProbePosition" },
        { kShaderVecSpecCube1HDR, "korvi_SpecCube1_HDR" }, { kShaderVecSpecCube1HDR + 2, "korvi_SpecCube1_BoxMin" },
        { kShaderVecProbeVolumeMin, "korvi_ProbeVolumeMin" }, { kShaderVecProbeVolumeParams, "korvi_ProbeVolumeParams" },
    };
    for (const Case& c : vectors)
        EXPECT_STREQ(GetBuiltinVectorParamName(c.number), c.name);
    const Case textures[] = { { kShaderTexEnvLightmap, "korvi_Lightmap" }, { kShaderTexEnvLightmapInd, "korvi_LightmapInd" },
        { kShaderTexEnvSpecCube0, "korvi_SpecCube0" }, { kShaderTexEnvSpecCube1, "korvi_SpecCube1" },
        { kShaderTexEnvProbeVolumeSH, "korvi_ProbeVolumeSH" } };
    for (const Case& c : textures)
        EXPECT_STREQ(GetBuiltinTexEnvParamName(c.number), c.name);
    EXPECT_STREQ(GetBuiltinMatrixParamName(kShaderMatProbeVolumeWorldToObject), "korvi_ProbeVolumeWorldToObject");
}

TEST_F(PerObjectParamsTest, TheSHConstantsArePackedFromTheProbesCoefficients)
{
    // Garbage first: the cache starts from a zero probe in the device.
    for (int i = kShaderVecSHAr; i <= kShaderVecSHC; i++)
        m_Device.GetBuiltinParamValues().vectors[i] = Vector4f(7, 7, 7, 7);
    SHConstantCache cache(*m_Renderer, m_Stats);
    // The last vector is left out of the loop: its w is a constant 1 even for a zero probe.
    for (int i = kShaderVecSHAr; i < kShaderVecSHC; i++)
        EXPECT_EQ(Vec(i), Vector4f(0, 0, 0, 0)) << i;
    EXPECT_EQ(Vec(kShaderVecSHC), Vector4f(0, 0, 0, 1));

    cache.Apply(NumberedProbe(100.0f));
    // Channel c's coefficient k is 100 + 10c + k.
    struct Case { int number; Vector4f expected; };
    // Traced for red: the linear part is coefficients 3, 1, 2 and then 100 - 106 = -6; the
    // quadratic part is 104, 105, 3 * 106 = 318 and 107. The last vector collects coefficient 8 of
    // the three channels. All are small whole numbers, so exact comparison is fine.
    const Case cases[] = {
        { kShaderVecSHAr, Vector4f(103, 101, 102, 100 - 106) }, { kShaderVecSHAg, Vector4f(113, 111, 112, 110 - 116) },
        { kShaderVecSHAb, Vector4f(123, 121, 122, 120 - 126) }, { kShaderVecSHBr, Vector4f(104, 105, 3 * 106, 107) },
        { kShaderVecSHBg, Vector4f(114, 115, 3 * 116, 117) }, { kShaderVecSHBb, Vector4f(124, 125, 3 * 126, 127) },
        { kShaderVecSHC, Vector4f(108, 118, 128, 1) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vec(c.number), c.expected) << GetBuiltinVectorParamName(c.number);
}

// Counts builtinValueChanges, which Apply raises only when it really writes.
TEST_F(PerObjectParamsTest, TheSHCacheWritesOnlyWhenTheBitsChange)
{
    SHConstantCache cache(*m_Renderer, m_Stats);
    SphericalHarmonicsL2 probe = NumberedProbe(1.0f);
    // The cache starts from a zero probe, so the first numbered probe is a change.
    cache.Apply(probe);
    EXPECT_EQ(m_Stats.builtinValueChanges, 1u);
    cache.Apply(probe);
    EXPECT_EQ(m_Stats.builtinValueChanges, 1u) << "the same probe again costs nothing";
    // The very last of the 27 values is altered, by the smallest possible step, which proves that
    // the compare covers the whole probe without any tolerance.
    probe.GetPtr(2)[8] = std::nextafter(probe.GetPtr(2)[8], 1000.0f);
    cache.Apply(probe);
    EXPECT_EQ(m_Stats.builtinValueChanges, 2u) << "one ulp in the last coefficient is a change";
    // +0 and -0 compare equal as floats but are different bits.
    SphericalHarmonicsL2 zero;
    zero.SetZero();
    cache.Apply(zero);
    // The counter is read after the zero probe went in, so the check below measures the sign bit
    // alone.
    const unsigned afterZero = m_Stats.builtinValueChanges;
    zero.sh[0] = -0.0f;
    cache.Apply(zero);
    EXPECT_EQ(m_Stats.builtinValueChanges, afterZero + 1);
}

// Two caches share one renderer here, and a change in either of them has to end the current run.
TEST_F(PerObjectParamsTest, AValueChangeFlushesTheQueuedRunSoEachBatchSharesItsValues)
{
    // The constructors write their defaults straight into the table, so they come before anything
    // is queued.
    SHConstantCache sh(*m_Renderer, m_Stats);
    LODFadeCache lod(*m_Renderer);
    sh.Apply(NumberedProbe(1.0f));
    lod.ApplyValueOnly(0.25f);
    m_Renderer->Add(BatchInstanceData{ 0, 0 });
    m_Renderer->Add(BatchInstanceData{ 1, 0 });
    // Draws nodes 0 and 1 together with the first probe, then sets the second one for node 2.
    sh.Apply(NumberedProbe(50.0f));
    m_Renderer->Add(BatchInstanceData{ 2, 0 });
    // Node 2 is queued alone at this point, so the fade change draws it as a single instance; node
    // 3 waits for the explicit flush.
    lod.ApplyValueOnly(0.75f);
    m_Renderer->Add(BatchInstanceData{ 3, 0 });
    m_Renderer->Flush();
    EXPECT_EQ(DescribeRecordedDraws(), (std::vector<std::string>{ "B0:0,1", "S0:2", "S0:3" }));
    const std::vector<RecordedNodeDraw>& draws = RecordedNodeDraws();
    ASSERT_EQ(draws.size(), 3u);
    // NumberedProbe(1) has 1, 2, 3, 4 as its first red coefficients and 7 as the one at index 6,
    // which gives (4, 2, 3, -6).
    EXPECT_EQ(draws[0].builtinVectors[kShaderVecSHAr], Vector4f(4, 2, 3, 1 - 7));
    EXPECT_EQ(draws[0].builtinVectors[kShaderVecLODFade].x, 0.25f);
    EXPECT_EQ(draws[1].builtinVectors[kShaderVecSHAr], Vector4f(53, 51, 52, 50 - 56));
    // The probe change must leave the fade alone: the second draw still has the 0.25 set before
    // the first.
    EXPECT_EQ(draws[1].builtinVectors[kShaderVecLODFade].x, 0.25f);
    EXPECT_EQ(draws[2].builtinVectors[kShaderVecLODFade].x, 0.75f);
}

TEST_F(PerObjectParamsTest, OnlyLightmappedNodesOutsideStaticBatchesCarryTheirOwnScaleOffset)
{
    struct Case { uint16_t staticIndex, realtimeIndex; int staticBatch; bool expected; };
    // Both 0xFFFE and 0xFFFF count as not lightmapped, in either slot. A single valid index is
    // enough, and any static batch index other than 0 overrules it.
    const Case cases[] = {
        { 0xFFFF, 0xFFFF, 0, false }, { 0xFFFE, 0xFFFF, 0, false }, { 0xFFFE, 0xFFFE, 0, false },
        { 0, 0xFFFF, 0, true }, { 0xFFFF, 3, 0, true }, { 2, 0xFFFF, 1, false }, { 2, 4, 7, false },
    };
    for (const Case& c : cases)
    {
        RenderNodeQueue::Node node;
        node.sharedData.lightmapIndex[kStaticLightmap] = c.staticIndex;
        node.sharedData.lightmapIndex[kDynamicLightmap] = c.realtimeIndex;
        node.staticBatchIndex = c.staticBatch;
        EXPECT_EQ(HasPerInstanceLightmapST(node), c.expected) << c.staticIndex << "," << c.realtimeIndex << " batch " << c.staticBatch;
    }
}

TEST_F(PerObjectParamsTest, AStaticBatchedLightmappedObjectKeepsTheDefaultScaleOffset)
{
    // A recognisable wrong value goes in first, so the check below proves that the constructor
    // wrote the default.
    m_Device.GetBuiltinParamValues().vectors[kShaderVecLightmapST] = Vector4f(9, 9, 9, 9);
    LightmapSTCache cache(*m_Renderer, m_Stats);
    const Vector4f kDefault(1, 1, 0, 0);
    EXPECT_EQ(Vec(kShaderVecLightmapST), kDefault);
    EXPECT_EQ(Vec(kShaderVecDynamicLightmapST), kDefault);

    RenderNodeQueue::Node lit;
    lit.sharedData.lightmapIndex[kStaticLightmap] = 0;
    lit.sharedData.lightmapST[kStaticLightmap] = Vector4f(0.5f, 0.5f, 0.25f, 0);
    lit.sharedData.lightmapST[kDynamicLightmap] = Vector4f(0.25f, 0.25f, 0, 0.5f);
    // The copy keeps the lit node's scale-offsets, so seeing the default for it shows that they
    // are ignored for a static batch.
    RenderNodeQueue::Node batched = lit;
    batched.staticBatchIndex = 3;
    RenderNodeQueue::Node unlit;

    struct Step { const RenderNodeQueue::Node* node; Vector4f expected; unsigned changes; };
    // The order matters, since each step starts from the state the previous one left. The first
    // two find the defaults in place and write nothing. The lit node counts on both visits because
    // its values are not compared. The batched node then restores the defaults, and the unlit one
    // finds them set.
    const Step steps[] = {
        { &batched, kDefault, 0 },
        { &unlit, kDefault, 0 },
        { &lit, Vector4f(0.5f, 0.5f, 0.25f, 0), 1 },
        { &lit, Vector4f(0.5f, 0.5f, 0.25f, 0), 2 },
        { &batched, kDefault, 3 },
        { &unlit, kDefault, 3 },
    };
    for (const Step& s : steps)
    {
        cache.Apply(*s.node);
        EXPECT_EQ(Vec(kShaderVecLightmapST), s.expected);
        EXPECT_EQ(m_Stats.builtinValueChanges, s.changes);
    }
    // The loop ended on the defaults, so the lit node is applied once more to check the second,
    // realtime scale-offset.
    cache.Apply(lit);
    EXPECT_EQ(Vec(kShaderVecDynamicLightmapST), Vector4f(0.25f, 0.25f, 0, 0.5f));
}

TEST_F(PerObjectParamsTest, CrossFadesShareAValueWithinOneSixteenthStep)
{
    m_Device.GetBuiltinParamValues().vectors[kShaderVecLODFade] = Vector4f(5, 5, 5, 5);
    LODFadeCache cache(*m_Renderer);
    EXPECT_EQ(Vec(kShaderVecLODFade), Vector4f(0, 0, 0, 0));
    struct Step { float fade; Vector4f expected; };
    // Each fade is compared with the last one written, so the order matters. 0.51 and 0.55 are
    // 8.16 and 8.8 sixteenths, both step 8, and x stays 0.51. -0.31 has the same step as -0.3
    // (4.96 and 4.8) but is written, as negative fades compare by value. -0 after 0 has the same
    // sign and is kept.
    const Step steps[] = {
        { 0.51f, Vector4f(0.51f, 0.5f, 0, 0) },
        { 0.55f, Vector4f(0.51f, 0.5f, 0, 0) },  // step 8 as well: shared
        { 0.57f, Vector4f(0.57f, 0.5625f, 0, 0) },  // step 9
        { -0.3f, Vector4f(0.3f, 0.25f, 0, 0) },  // percentage fades are not quantised ...
        { -0.3000004f, Vector4f(0.3f, 0.25f, 0, 0) },  // ... but tiny differences are kept
        { -0.31f, Vector4f(0.31f, 0.25f, 0, 0) },
        { 0.0f, Vector4f(0, 0, 0, 0) },
        { -0.0f, Vector4f(0, 0, 0, 0) },
        { 1.0f, Vector4f(1.0f, 0.9375f, 0, 0) },  // the step never reaches 16/16
    };
    for (const Step& s : steps)
    {
        cache.ApplyValueOnly(s.fade);
        EXPECT_EQ(Vec(kShaderVecLODFade), s.expected) << s.fade;
    }
}

// Covers the direct SetupLODFade path, which sets the value and the keywords together and involves
// no cache.
TEST_F(PerObjectParamsTest, TheLODFadeSignPicksTheKeyword)
{
    struct Case { float value, sign; bool percentage, crossfade; };
    // -1e-30 still counts as negative: zero is tested exactly, without a tolerance. Infinity takes
    // the ordinary positive branch.
    const Case cases[] = {
        { 0.0f, 0, false, false }, { -0.0f, 0, false, false }, { 0.4f, 1, false, true }, { -0.4f, -1, true, false },
        { INFINITY, 1, false, true }, { -1e-30f, -1, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SignOrZero(c.value), c.sign);
        ShaderPassContext context;
        // Both keywords are switched on first, so the checks also prove that the unwanted ones are
        // switched off.
        context.keywords.Enable(keywords::kLODFadePercentage);
        context.keywords.Enable(keywords::kLODFadeCrossfade);
        SetupLODFade(m_Device, context, c.value);
        EXPECT_EQ(context.keywords.IsEnabled(keywords::kLODFadePercentage), c.percentage);
        EXPECT_EQ(context.keywords.IsEnabled(keywords::kLODFadeCrossfade), c.crossfade);
        EXPECT_EQ(Vec(kShaderVecLODFade).x, std::fabs(c.value));
    }
}

TEST_F(PerObjectParamsTest, AMirroredObjectFlipsTheSignOfTheWorldTransformParams)
{
    // x, y and z get distinct values so that the checks show them untouched while w flips to -1
    // and back to 1.
    m_Device.GetBuiltinParamValues().vectors[kShaderVecWorldTransformParams] = Vector4f(0.5f, 0.25f, 0.125f, 1);
    SetupOddNegativeScale(m_Device, true);
    EXPECT_EQ(Vec(kShaderVecWorldTransformParams), Vector4f(0.5f, 0.25f, 0.125f, -1));
    SetupOddNegativeScale(m_Device, false);
    EXPECT_EQ(Vec(kShaderVecWorldTransformParams), Vector4f(0.5f, 0.25f, 0.125f, 1));
}

TEST_F(PerObjectParamsTest, AProxyVolumeSampleSetsItsBoundsMatrixParamsAndTexture)
{
    LightProbeProxyVolumeCache cache(*m_Renderer, m_Stats);
    EXPECT_EQ(Vec(kShaderVecProbeVolumeSizeInv), Vector4f(1, 1, 1, 0)) << "an invalidated sample to start with";
    // Not in use, local space, texel size 1.
    EXPECT_EQ(Vec(kShaderVecProbeVolumeParams), Vector4f(0, 1, 1, 0));

    LightProbeProxyVolumeSample sample;
    // The extent given here is replaced by each case below; the centre (1, 2, 3) stays and enters
    // the expected minimum.
    sample.bounds = AABB(Vector3f(1, 2, 3), Vector3f(2, 4, 0.5f));
    sample.worldToObject.SetTranslate(Vector3f(-1, -2, -3));
    sample.texture = TextureID(42);
    sample.localSpace = true;
    sample.texelSizeX = 0.125f;
    struct Case { bool inUse; Vector3f extent; Vector4f sizeInv; };
    // The factors are 0.5 / extent: 0.5 / 2 = 0.25, 0.5 / 4 = 0.125 and 0.5 / 0.5 = 1. One flat
    // axis turns all three into 1, not just its own, and so does a volume that is not in use.
    const Case cases[] = {
        { true, Vector3f(2, 4, 0.5f), Vector4f(0.25f, 0.125f, 1, 0) },
        { false, Vector3f(2, 4, 0.5f), Vector4f(1, 1, 1, 0) },
        { true, Vector3f(2, 0, 0.5f), Vector4f(1, 1, 1, 0) },  // flat: no division by zero
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.inUse);
        sample.bounds.m_Extent = c.extent;
        SetLightProbeProxyVolumes(*m_Renderer, sample, c.inUse);
        EXPECT_EQ(Vec(kShaderVecProbeVolumeMin), Vector4f(1 - c.extent.x, 2 - c.extent.y, 3 - c.extent.z, 0));
        EXPECT_EQ(Vec(kShaderVecProbeVolumeSizeInv), c.sizeInv);
        EXPECT_EQ(Vec(kShaderVecProbeVolumeParams), Vector4f(c.inUse ? 1.0f : 0.0f, 1, 0.125f, 0));
        // Row 1, column 3 is the y translation, so this tells the matrix from both an identity and
        // a transposed one.
        EXPECT_EQ(m_Device.GetBuiltinParamValues().matrices[kShaderMatProbeVolumeWorldToObject].Get(1, 3), -2.0f);
        EXPECT_EQ(m_Device.GetBuiltinParamValues().texEnvs[kShaderTexEnvProbeVolumeSH].textureID.m_ID, 42u);
        EXPECT_EQ(m_Device.GetBuiltinParamValues().texEnvs[kShaderTexEnvProbeVolumeSH].dim, 3);
    }
    // The cache applies a handle once.
    cache.Apply(5, sample, true);
    cache.Apply(5, sample, true);
    EXPECT_EQ(m_Stats.builtinValueChanges, 1u);
    // The sample is the same as before; the new handle alone makes it a change.
    cache.Apply(6, sample, true);
    EXPECT_EQ(m_Stats.builtinValueChanges, 2u);
}

TEST_F(PerObjectParamsTest, AReflectionSampleSetsBothProbesAndTheCacheComparesWholeSamples)
{
    ReflectionProbeCache cache(*m_Renderer, m_Stats);
    EXPECT_EQ(Vec(kShaderVecSpecCube0HDR + 1), Vector4f(0, 0, 0, 1)) << "an empty sample to start with";
    ReflectionSample sample;
    for (int p = 0; p < 2; p++)
    {
        ReflectionProbeSampleData& probe = sample.probes[p];
        // Probe 1 gets twice the numbers of probe 0, so mixed-up probes would fail the checks.
        const float f = float(p + 1);
        probe.texture = TextureID(uint32_t(30 + p));
        probe.hdrDecode = Vector4f(f, 2 * f, 3 * f, 4 * f);
        probe.boxMax = Vector3f(10 * f, 10 * f, 10 * f);
        probe.boxMin = Vector3f(-f, -f, -f);
        probe.position = Vector4f(5 * f, 0, 0, 1);
    }
    sample.blend = 0.75f;
    cache.Apply(sample);
    EXPECT_EQ(m_Stats.builtinValueChanges, 1u);
    struct Case { int number; Vector4f expected; };
    // The two box minima differ in w: probe 0 carries the blend of 0.75 there, probe 1 a fixed 1.
    // The w of both box maxima is 1.
    const Case cases[] = {
        { kShaderVecSpecCube0HDR, Vector4f(1, 2, 3, 4) }, { kShaderVecSpecCube0HDR + 1, Vector4f(10, 10, 10, 1) },
        { kShaderVecSpecCube0HDR + 2, Vector4f(-1, -1, -1, 0.75f) }, { kShaderVecSpecCube0HDR + 3, Vector4f(5, 0, 0, 1) },
        { kShaderVecSpecCube1HDR, Vector4f(2, 4, 6, 8) }, { kShaderVecSpecCube1HDR + 1, Vector4f(20, 20, 20, 1) },
        { kShaderVecSpecCube1HDR + 2, Vector4f(-2, -2, -2, 1) }, { kShaderVecSpecCube1HDR + 3, Vector4f(10, 0, 0, 1) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vec(c.number), c.expected) << GetBuiltinVectorParamName(c.number);
    EXPECT_EQ(m_Device.GetBuiltinParamValues().texEnvs[kShaderTexEnvSpecCube0].textureID.m_ID, 30u);
    EXPECT_EQ(m_Device.GetBuiltinParamValues().texEnvs[kShaderTexEnvSpecCube1].textureID.m_ID, 31u);

    // A copy at another address must count as equal, because Apply compares contents and not
    // pointers.
    ReflectionSample same = sample;
    cache.Apply(same);
    EXPECT_EQ(m_Stats.builtinValueChanges, 1u);
    // A single component of the second probe is enough to make the whole sample different.
    same.probes[1].position.w = 0.5f;
    cache.Apply(same);
    EXPECT_EQ(m_Stats.builtinValueChanges, 2u);
}

namespace
{
    // Probes at the corners of a unit tetrahedron and one more above it;
    // cell 0 is the inner tetrahedron, cell 1 an outer cell of three probes.
    struct ProbeFixture
    {
        // Probe i is numbered from 100 * i, so its first coefficient tells which probes went into
        // a result and with what weight.
        ProbeFixture()
        {
            for (int i = 0; i < 5; i++)
                baked[i] = NumberedProbe(float(i * 100));
            const Vector3f positions[5] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 5) };
            data.m_Positions.assign(positions, positions + 5);
            data.m_Tetrahedralization.m_HullRays.resize_initialized(5, Vector3f(0, 0, 0));
            // Inner cell: corner 3 at (0,0,1), so the weights of corners
            // 0..2 are (1-x-y-z, x, y) of (position - corner 3) by this matrix.
            Tetrahedron inner = {};
            const int32_t innerCorners[4] = { 0, 1, 2, 3 };
            const float rows[3][3] = { { -1, -1, -1 }, { 1, 0, 0 }, { 0, 1, 0 } };
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    inner.matrix.Get(r, c) = rows[r][c];
            // The last column adds nothing, because the matrix is applied to a position already
            // taken relative to corner 3.
            inner.matrix.Get(0, 3) = inner.matrix.Get(1, 3) = inner.matrix.Get(2, 3) = 0.0f;
            Tetrahedron outer = {};
            // The -1 in the fourth place is what makes this an outer cell: only probes 1, 2 and 4
            // belong to it.
            const int32_t outerCorners[4] = { 1, 2, 4, -1 };
            for (int k = 0; k < 4; k++)
            {
                inner.indices[k] = innerCorners[k];
                outer.indices[k] = outerCorners[k];
                // With just two cells, every face of one leads to the other, so a search starting
                // in either can reach both.
                inner.neighbors[k] = 1;
                outer.neighbors[k] = 0;
            }
            // The order of these two calls fixes the cell numbers the tests use: the inner cell is
            // 0, the outer one 1.
            data.m_Tetrahedralization.m_Tetrahedra.push_back(inner);
            data.m_Tetrahedralization.m_Tetrahedra.push_back(outer);
        }
        SphericalHarmonicsL2 baked[5];
        LightProbes::LightProbeData data;
    };
}

TEST(LightProbeContextTest, ProbesAreBakedPlusWeightedRealtimeAndZeroOutOfRange)
{
    ProbeFixture f;
    SphericalHarmonicsL2 realtime[2];
    realtime[0] = NumberedProbe(1.0f);
    realtime[1] = NumberedProbe(2.0f);
    SphericalHarmonicsL2 ambient = NumberedProbe(-5.0f);
    LightProbeContext context;
    context.Init(&f.data, f.baked, 5, nullptr, 0, realtime, 2, 0.5f, ambient);
    EXPECT_EQ(context.flags, uint32_t(LightProbeContext::kLightProbesBaked | LightProbeContext::kLightProbesHaveTetrahedra));
    struct Case { int index; float expectedFirst; };
    // Probe i's first coefficient is 100i; realtime j's is j + 1, weighted by 0.5.
    for (const Case& c : { Case{ 0, 0.5f }, Case{ 1, 101.0f }, Case{ 3, 300.0f }, Case{ 5, 0.0f }, Case{ -1, 0.0f } })
        EXPECT_EQ(context.GetNonInterpolatedLightProbe(c.index).sh[0], c.expectedFirst) << c.index;
    // Entry 26 is the last one, channel 2's coefficient 8, which NumberedProbe sets to base + 28.
    EXPECT_EQ(context.GetNonInterpolatedLightProbe(3).sh[26], 300.0f + 28.0f) << "no realtime entry: baked alone";

    // Without probes (or with an empty probe set) the ambient probe stands in.
    const LightProbes::LightProbeData none;
    // A null pointer and a set without any probes must behave alike, although the baked array is
    // passed in both cases.
    for (const LightProbes::LightProbeData* probes : { static_cast<const LightProbes::LightProbeData*>(nullptr), &none })
    {
        LightProbeContext empty;
        empty.Init(probes, f.baked, 5, nullptr, 0, nullptr, 0, 1.0f, ambient);
        EXPECT_EQ(empty.flags, 0u);
        EXPECT_EQ(empty.lightProbes, nullptr);
        SphericalHarmonicsL2 out;
        LightProbeSamplingCoordinates coordinates;
        // The cell index looks valid on purpose: the ambient result must come from the absence of
        // probes, not from a rejected index.
        coordinates.tetrahedronIndex = 0;
        empty.InterpolateLightProbeCoefficientsOrGetAmbientProbe(coordinates, out);
        EXPECT_EQ(memcmp(out.sh, ambient.sh, sizeof(out.sh)), 0);
    }
}

TEST(LightProbeContextTest, InterpolationWeighsFourCornersOrThreeForAnOuterCell)
{
    ProbeFixture f;
    LightProbeContext context;
    context.Init(&f.data, f.baked, 5, nullptr, 0, nullptr, 0, 1.0f, SphericalHarmonicsL2());
    struct Case { int cell; Vector4f weights; float expectedFirst; };
    // Cell 0 averages its four corners: 0.25 * 600 = 150. Cell 1 reads probes 1, 2 and 4: 50 + 50
    // + 100 = 200. Indices -1 and 2 name no cell and give zero, without falling back to the
    // ambient probe.
    const Case cases[] = {
        { 0, Vector4f(0.25f, 0.25f, 0.25f, 0.25f), 0.25f * (0 + 100 + 200 + 300) },
        // The fourth weight of an outer cell is ignored even when set.
        { 1, Vector4f(0.5f, 0.25f, 0.25f, 7.0f), 0.5f * 100 + 0.25f * 200 + 0.25f * 400 },
        { -1, Vector4f(1, 0, 0, 0), 0.0f },
        { 2, Vector4f(1, 0, 0, 0), 0.0f },
    };
    for (const Case& c : cases)
    {
        LightProbeSamplingCoordinates coordinates;
        coordinates.tetrahedronIndex = c.cell;
        coordinates.weights = c.weights;
        SphericalHarmonicsL2 out;
        context.InterpolateLightProbeCoefficients(coordinates, out);
        EXPECT_FLOAT_EQ(out.sh[0], c.expectedFirst) << "cell " << c.cell;
    }
}

TEST(LightProbeContextTest, SamplingFindsTheCellAndItsWeightsStartingFromTheHint)
{
    ProbeFixture f;
    LightProbeContext context;
    context.Init(&f.data, f.baked, 5, nullptr, 0, nullptr, 0, 1.0f, SphericalHarmonicsL2());
    // No cell is known yet; the call is expected to store the cell it finds, so that a later
    // search can start there.
    int32_t hint = -1;
    LightProbeSamplingCoordinates c = CalculateLightProbeSamplingCoordinates(context, Vector3f(0.1f, 0.2f, 0.3f), hint);
    EXPECT_EQ(c.tetrahedronIndex, 0);
    EXPECT_EQ(hint, 0);
    // The point lies inside the inner cell. Corner 0 weighs 1 - 0.1 - 0.2 - 0.3 = 0.4, and corners
    // 1 to 3 weigh the x, y and z of the point, which adds up to 1.
    EXPECT_NEAR(c.weights.x, 0.4f, 1e-5f);
    EXPECT_NEAR(c.weights.y, 0.1f, 1e-5f);
    EXPECT_NEAR(c.weights.z, 0.2f, 1e-5f);
    EXPECT_NEAR(c.weights.w, 0.3f, 1e-5f);
    // An explicit probe index is taken as it is.
    const LightProbeSamplingCoordinates explicitProbe = CalculateExplicitLightProbeCoordinates(context, 3);
    EXPECT_EQ(explicitProbe.tetrahedronIndex, 3);
    EXPECT_EQ(explicitProbe.weights, Vector4f(0, 0, 0, 0));
    // No probes: no cell, and the hint is reset.
    LightProbeContext empty;
    empty.Init();
    // A leftover hint from another set of probes must not survive, so it starts as something other
    // than -1.
    hint = 1;
    EXPECT_EQ(CalculateLightProbeSamplingCoordinates(empty, Vector3f(0.1f, 0.1f, 0.1f), hint).tetrahedronIndex, -1);
    EXPECT_EQ(hint, -1);
}

TEST(LightProbeContextTest, AttenuationWeighsTheOcclusionOfThisLightOnly)
{
    ProbeFixture f;
    // One entry per probe: a light index and that light's attenuation. Probe 2 is the only one
    // that stores light 8 instead of 7.
    const LightProbeOcclusion occlusion[5] = { { {7}, {0.0f} }, { {7}, {0.5f} }, { {8}, {0.25f} }, { {7}, {1.0f} }, { {7}, {0.75f} } };
    LightProbeContext context;
    context.Init(&f.data, f.baked, 5, occlusion, 5, nullptr, 0, 1.0f, SphericalHarmonicsL2());
    struct Case { int probe, light; float expected; };
    // A probe without an entry for the light counts as unoccluded: probe 2 gives 1 for light 7 but
    // 0.25 for light 8. Probe indices out of range give 1 as well.
    for (const Case& c : { Case{ 1, 7, 0.5f }, Case{ 2, 7, 1.0f }, Case{ 2, 8, 0.25f }, Case{ 9, 7, 1.0f }, Case{ -1, 7, 1.0f } })
        EXPECT_EQ(context.GetNonInterpolatedLightAttenuation(c.probe, c.light), c.expected) << c.probe << "/" << c.light;
    LightProbeSamplingCoordinates coordinates;
    coordinates.tetrahedronIndex = 0;
    coordinates.weights = Vector4f(0.25f, 0.25f, 0.25f, 0.25f);
    // Corner 2 knows nothing of light 7 and contributes a full 1, so the sum is 0.25 * 2.5 =
    // 0.625.
    EXPECT_FLOAT_EQ(context.GetInterpolatedLightAttenuation(coordinates, 7), 0.25f * (0.0f + 0.5f + 1.0f + 1.0f));
    // Without a cell there is nothing to weigh, and the light passes unattenuated.
    coordinates.tetrahedronIndex = -1;
    EXPECT_EQ(context.GetInterpolatedLightAttenuation(coordinates, 7), 1.0f);
    LightProbeContext noOcclusion;
    noOcclusion.Init(&f.data, f.baked, 5, nullptr, 0, nullptr, 0, 1.0f, SphericalHarmonicsL2());
    // The cell is valid again, so the 1 below is due to the absent occlusion data alone.
    coordinates.tetrahedronIndex = 0;
    EXPECT_EQ(noOcclusion.GetInterpolatedLightAttenuation(coordinates, 7), 1.0f);
}
