// The shadow-map rules without a GPU: sizes for each light type against the
// caps and the large-memory branch, the texture each light renders into,
// the video-memory budget (also when the caps do not know the video
// memory), cascade splits, the stable-fit scale, the texel snap and depth
// range, the caster sort key, the split into render jobs, and the values
// shaders receive (bias vectors, cascade scales). Caps are set per
// test and restored.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

namespace
{
    // Fixture for the tests that depend on graphics caps; the tests that need no device state use
    // plain TEST. SetUp describes a fully capable device, and each test then lowers the fields it
    // is about. Changes carry over from one table row to the next, so a loop must write each field
    // its rows vary, on every pass.
    class ShadowRulesTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // 512 MB lies on the large-memory side of the size rules, which the size table below
            // shows changing between 479 and 480 MB for directional lights.
            m_Caps->videoMemoryMB = 512.0f;
            m_Caps->maxCubeMapSize = 16384;
            m_Caps->maxRenderTextureSize = 16384;
            m_Caps->supportsRenderToCubemap = true;
            m_Caps->supportsRenderTextures = true;
            m_Caps->supportsDepthTexture = true;
            m_Caps->hasNativeShadowMap = true;
            m_Caps->isES2Level = false;
            // The three formats the texture choice below can return: 0 for the point light's
            // colour cube, 1 for plain depth, 3 for the native shadow map.
            for (int f : {0, 1, 3})
                m_Caps->supportsRenderTextureFormat[f] = true;
            // The "budget unknown" message is logged once and then suppressed, and that memory
            // outlives a single test. Without this reset, an earlier test that had used up the
            // message would make the once-only check find none.
            ResetShadowMapBudgetLogForTests();
        }
        void TearDown() override { ResetShadowMapBudgetLogForTests(); }
        // GoogleTest builds a new fixture for each test, so this member exists before SetUp writes
        // through it and is destroyed after TearDown.
        ScopedGraphicsCaps m_Caps;
    };
}

TEST_F(ShadowRulesTest, MapSizesFollowTheLightTypeTheCapsTheMemoryAndTheShift)
{
    // One row per rule. A custom of 0 means the size is derived from the screen; rect is the
    // light's screen rectangle, used for both width and height, as a fraction of the camera's
    // pixel size.
    struct Case
    {
        const char* what;
        int type, custom, shift;
        float rect, pixelsW, pixelsH, videoMB;
        int maxCube, maxRT, expected;
    };
    // Sizes are rounded up to a power of two, shifted, then capped. Directional: 3.8 x 1280 = 4864
    // becomes 8192, and the cap makes it 4096. With shift 2 the answer is 8192 >> 2 = 2048;
    // capping first would give 1024. A custom 3000 rounds up to 4096 and ignores the shift. Small
    // memory halves the cap: 4096 to 2048 for directional, 1024 to 512 for point, 2048 to 1024 for
    // spot. Point lights obey the cube-map limit, the others the render-texture limit, and an area
    // light gets 128 even with a custom size.
    const Case cases[] = {
        {"directional custom 3000, large memory", kLightDirectional, 3000, 0, 1, 1280, 720, 480, 16384, 16384, 4096},
        {"directional custom 3000, small memory", kLightDirectional, 3000, 0, 1, 1280, 720, 479, 16384, 16384, 2048},
        {"directional custom ignores the shift", kLightDirectional, 3000, 3, 1, 1280, 720, 480, 16384, 16384, 4096},
        {"directional 3.8 x 1280 to 8192, capped", kLightDirectional, 0, 0, 1, 1280, 720, 512, 16384, 16384, 4096},
        {"directional shift 2", kLightDirectional, 0, 2, 1, 1280, 720, 512, 16384, 16384, 2048},
        {"directional shift 3", kLightDirectional, 0, 3, 1, 1280, 720, 512, 16384, 16384, 1024},
        {"directional render-texture limit", kLightDirectional, 0, 0, 1, 1280, 720, 512, 16384, 1024, 1024},
        {"directional floor 32", kLightDirectional, 0, 0, 1, 4, 4, 512, 16384, 16384, 32},
        {"point 640 to 1024, large", kLightPoint, 0, 0, 0.5f, 1280, 720, 512, 16384, 16384, 1024},
        {"point small memory", kLightPoint, 0, 0, 0.5f, 1280, 720, 256, 16384, 16384, 512},
        {"point cube-map limit", kLightPoint, 0, 0, 0.5f, 1280, 720, 512, 256, 16384, 256},
        {"point floor 16", kLightPoint, 0, 0, 0.001f, 1280, 720, 512, 16384, 16384, 16},
        {"point custom", kLightPoint, 100, 0, 0.5f, 1280, 720, 512, 16384, 16384, 128},
        {"spot 2 x 640 to 2048, large", kLightSpot, 0, 0, 0.5f, 1280, 720, 512, 16384, 16384, 2048},
        {"spot small memory", kLightSpot, 0, 0, 0.5f, 1280, 720, 256, 16384, 16384, 1024},
        {"spot render-texture limit", kLightSpot, 0, 0, 0.5f, 1280, 720, 512, 16384, 512, 512},
        {"spot shift 3", kLightSpot, 0, 3, 0.5f, 1280, 720, 512, 16384, 16384, 256},
        {"spot floor 16", kLightSpot, 0, 3, 0.001f, 1280, 720, 512, 16384, 16384, 16},
        {"area", kLightArea, 3000, 0, 1, 1280, 720, 512, 16384, 16384, 128},
    };
    for (const Case& c : cases)
    {
        m_Caps->videoMemoryMB = c.videoMB;
        m_Caps->maxCubeMapSize = c.maxCube;
        m_Caps->maxRenderTextureSize = c.maxRT;
        ShadowMapSizeInput input;
        input.lightType = c.type;
        input.customResolution = c.custom;
        input.resolutionShift = c.shift;
        input.lightRectWidth = input.lightRectHeight = c.rect;
        input.cameraPixelWidth = c.pixelsW;
        input.cameraPixelHeight = c.pixelsH;
        EXPECT_EQ(c.expected, CalculateShadowMapSize(input, *m_Caps)) << c.what;
    }
    // Pairs of final resolution and expected shift, which is 3 minus the resolution. Each shift
    // step halves the map, so resolution 3 keeps the full size and resolution 0 gives an eighth of
    // it.
    const int shifts[][2] = {{3, 0}, {2, 1}, {1, 2}, {0, 3}};
    for (const auto& s : shifts)
        EXPECT_EQ(s[1], CalculateShadowResolutionShift(s[0])) << "final resolution " << s[0];
}

TEST_F(ShadowRulesTest, EachLightGetsItsTextureOrNoneWhenTheDeviceLacksIt)
{
    // The bool columns cube, format0 and format3 are device caps for the row; ok says whether a
    // texture can be chosen at all, and the columns after it are compared when ok is true.
    struct Case
    {
        const char* what;
        int type, cascades;
        bool cube, format0, format3;
        bool ok;
        int width, height, format;
        bool isCube;
    };
    // A point light needs both cube render targets and format 0, and losing either one leaves it
    // without a texture. The other lights prefer format 3 and fall back to format 1, which SetUp
    // keeps supported. Two cascades lie side by side, so 512 becomes 512 x 256, while four fill a
    // 2 x 2 square.
    const Case cases[] = {
        {"point on a colour cube", kLightPoint, 1, true, true, true, true, 512, 512, 0, true},
        {"point without cube render targets", kLightPoint, 1, false, true, true, false, 0, 0, 0, false},
        {"point without format 0", kLightPoint, 1, true, false, true, false, 0, 0, 0, false},
        {"directional native shadow map", kLightDirectional, 1, true, true, true, true, 512, 512, 3, false},
        {"directional two cascades halve the height", kLightDirectional, 2, true, true, true, true, 512, 256, 3, false},
        {"directional four cascades stay square", kLightDirectional, 4, true, true, true, true, 512, 512, 3, false},
        {"spot depth without native shadow maps", kLightSpot, 1, true, true, false, true, 512, 512, 1, false},
    };
    for (const Case& c : cases)
    {
        m_Caps->supportsRenderToCubemap = c.cube;
        m_Caps->supportsRenderTextureFormat[0] = c.format0;
        m_Caps->supportsRenderTextureFormat[3] = c.format3;
        ShadowMapTextureDesc desc;
        ASSERT_EQ(c.ok, ChooseShadowMapTexture(c.type, c.cascades, 512, *m_Caps, desc)) << c.what;
        // When no texture was chosen there is nothing meaningful in desc to compare.
        if (!c.ok)
            continue;
        EXPECT_EQ(c.width, desc.width) << c.what;
        EXPECT_EQ(c.height, desc.height) << c.what;
        EXPECT_EQ(c.format, desc.format) << c.what;
        EXPECT_EQ(c.isCube, desc.cube) << c.what;
    }
    ShadowMapTextureDesc desc;
    // The last row left format 3 unsupported, so this call takes the depth fallback; the height is
    // still halved for two cascades, from 2048 to 1024.
    ASSERT_TRUE(ChooseShadowMapTexture(kLightDirectional, 2, 2048, *m_Caps, desc));
    EXPECT_EQ(2048, desc.width);
    EXPECT_EQ(1024, desc.height);
}

TEST_F(ShadowRulesTest, MapsAreHalvedIntoThirtyPercentOfTheUnusedVideoMemory)
{
    // Depth-only formats count their depth buffer alone (16-bit depth).
    struct Case
    {
        const char* what;
        float videoMB;
        int64_t allocatedBytes;
        int size;
        bool ok;
        int expected;
    };
    // The cost is width x height x 2 bytes, and the map is halved until it fits. With 16 MB free
    // the budget is 0.3 x 16384 = 4915 KB: 2048 squared needs 8192 KB and fails, 1024 squared
    // needs 2048 KB and fits. With 1 MB free the budget is 307 KB: 512 squared needs 512 KB and
    // fails, 256 squared needs 128 KB and fits. If nothing fits, halving stops at 4 and the call
    // returns false.
    const Case cases[] = {
        {"fits at once", 512, 0, 2048, true, 2048},
        {"16 MB: 4915 KB budget", 16, 0, 2048, true, 1024},
        {"15 of 16 MB used: 307 KB budget", 16, int64_t(15) * 1024 * 1024, 2048, true, 256},
        {"budget of nothing halves to null", 0.001f, 0, 2048, false, 4},
        {"more used than there is", 16, int64_t(64) * 1024 * 1024, 2048, false, 4},
    };
    for (const Case& c : cases)
    {
        m_Caps->videoMemoryMB = c.videoMB;
        ShadowMapTextureDesc desc;
        desc.width = desc.height = c.size;
        desc.format = 1;
        // The call shrinks desc in place, and it does so on failure too: a rejected 2048 map comes
        // back as 4 x 4. A caller has to look at the return value, not at the size, to know
        // whether the map may be created.
        EXPECT_EQ(c.ok, FitShadowMapIntoBudget(desc, *m_Caps, c.allocatedBytes)) << c.what;
        EXPECT_EQ(c.expected, desc.width) << c.what;
        EXPECT_EQ(c.expected, desc.height) << c.what;
    }
}

TEST_F(ShadowRulesTest, UnknownVideoMemorySkipsTheBudgetAndSaysSoOnce)
{
    // The capture has to exist before the first call below, since the message appears once and
    // would otherwise be missed.
    LogCapture log;
    // Zero and negative both count as unknown. The loop makes two calls, yet one message is
    // expected.
    for (float unknown : {0.0f, -1.0f})
    {
        m_Caps->videoMemoryMB = unknown;
        ShadowMapTextureDesc desc;
        desc.width = desc.height = 2048;
        desc.format = 1;
        // Passes 1 TB as already allocated, far beyond any budget, so an unchanged 2048 shows that
        // the budget was skipped. The 64-bit cast is needed because shifting a 32-bit int by 40 is
        // undefined.
        EXPECT_TRUE(FitShadowMapIntoBudget(desc, *m_Caps, int64_t(1) << 40)) << unknown;
        EXPECT_EQ(2048, desc.width);
        EXPECT_EQ(2048, desc.height);
    }
    const std::string text = log.Text();
    const std::string message = "Shadow map memory budget unknown; budget check disabled";
    ASSERT_NE(std::string::npos, text.find(message)) << text;
    // Searching again from one character past the first match finds a second copy if there is one;
    // npos means the message was logged once.
    EXPECT_EQ(std::string::npos, text.find(message, text.find(message) + 1)) << text;
    // The size floor still holds without a budget.
    ShadowMapTextureDesc tiny;
    tiny.width = tiny.height = 4;
    EXPECT_FALSE(FitShadowMapIntoBudget(tiny, *m_Caps, 0));
}

TEST(ShadowCascadeSplitsTest, SplitsComeFromTheQualityLevelAndGrowPastTheCount)
{
    struct Case
    {
        const char* what;
        int type;
        bool orthographic, tier;
        int cascades;
        int count;
        // Split positions between the near plane (0) and the far plane (1). Entries 0 to count are
        // the real borders, and the rest are filler that still has to keep growing.
        float fractions[5];
    };
    // Past the count each entry is 1.01 times the one before: 1, 1.01, 1.0201, 1.030301. An
    // orthographic camera, a tier without cascades and a light that is not directional each force
    // one cascade, whatever the quality level asks for.
    const Case cases[] = {
        {"two cascades", kLightDirectional, false, true, 2, 2, {0, 0.25f, 1, 1.01f, 1.0201f}},
        {"four cascades", kLightDirectional, false, true, 4, 4, {0, 0.1f, 0.2f, 0.5f, 1}},
        {"orthographic camera", kLightDirectional, true, true, 4, 1, {0, 1, 1.01f, 1.0201f, 1.030301f}},
        {"tier without cascades", kLightDirectional, false, false, 4, 1, {0, 1, 1.01f, 1.0201f, 1.030301f}},
        {"spot light", kLightSpot, false, true, 4, 1, {0, 1, 1.01f, 1.0201f, 1.030301f}},
    };
    for (const Case& c : cases)
    {
        ShadowCascadeSettings settings;
        settings.cascades = c.cascades;
        settings.split2 = 0.25f;
        settings.split4 = Vector3f(0.1f, 0.2f, 0.5f);
        settings.tierCascades = c.tier;
        ShadowCascadeSplits splits;
        // 0.3 and 40 are the near and far distances, so the distance at fraction f is 0.3 + 39.7 x
        // f.
        CalculateShadowCascadeSplits(c.type, c.orthographic, settings, 0.3f, 40.0f, splits);
        EXPECT_EQ(c.count, splits.count) << c.what;
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(c.fractions[i], splits.fractions[i], 1e-5f) << c.what << " fraction " << i;
        EXPECT_FLOAT_EQ(0.3f, splits.distances[0]) << c.what;
        // The border at index count is the far distance exactly, however many cascades there are.
        EXPECT_FLOAT_EQ(40.0f, splits.distances[c.count]) << c.what;
        if (c.count == 2)
        {
            // Checks the one inner border of two cascades: 0.3 + 39.7 x 0.25 = 10.225.
            EXPECT_NEAR(0.3f + 39.7f * 0.25f, splits.distances[1], 1e-4f);
        }
        // Unused distances go on past the far plane, for example 40, 40.4, 40.804, so the list
        // stays strictly increasing. With four cascades no entry is left over and the loop does
        // not run.
        for (int i = c.count + 1; i < 5; ++i)
            EXPECT_NEAR(splits.distances[i - 1] * 1.01f, splits.distances[i], 1e-4f) << c.what << " distance " << i;
    }
}

TEST(ShadowGeometryTest, StableFitCoversTheShadowSphereOfTheFrustumCorner)
{
    // A 60-degree camera from 0.3 to 100: the far corner (1, 1, 1) lies at
    // distance 129.1 (G = 1.291); H = (1 - 60/180) x 0.4.
    Matrix4x4f projection, inverse;
    projection.SetPerspective(60.0f, 1.0f, 0.3f, 100.0f);
    ASSERT_TRUE(Matrix4x4f::Invert_Full(projection, inverse));
    const float* m = inverse.GetPtr();
    // Adding the four columns of the column-major inverse is the same as multiplying it by (1, 1,
    // 1, 1), the far corner in clip space. The result is still homogeneous: w has not been divided
    // out, and the scale function receives it that way.
    const Vector4f corner(m[0] + m[4] + m[8] + m[12], m[1] + m[5] + m[9] + m[13], m[2] + m[6] + m[10] + m[14],
                          m[3] + m[7] + m[11] + m[15]);
    const float h = CalculateShadowSphereOffset(false, 60.0f);
    EXPECT_NEAR(0.266667f, h, 1e-5f);
    // In units of the far distance the corner is 1 deep and 0.8165 off the axis. The expected
    // value puts k times that corner on a sphere centred H along the axis with radius 1 - H:
    // (0.8165k)^2 + (k - 0.2667)^2 = 0.7333^2 gives k = 0.7128.
    EXPECT_NEAR(0.7128f, CalculateStableFitScale(corner, 100.0f, h), 5e-4f);
    // Without an offset the sphere just reaches the corner: k = 1 / G.
    EXPECT_NEAR(1.0f / 1.2910f, CalculateStableFitScale(corner, 100.0f, 0.0f), 5e-4f);
    // A corner whose w is almost zero cannot be divided through, so the scale falls back to
    // exactly 1.
    EXPECT_EQ(1.0f, CalculateStableFitScale(Vector4f(1, 1, 1, 1e-8f), 100.0f, h));
}

TEST(ShadowGeometryTest, SnapAndDepthRangeOfADirectionalCascade)
{
    struct Snap
    {
        float x, y, texel, expectedX, expectedY;
    };
    // The remainder is removed towards zero, not downwards: 1.25 with texel 0.5 gives 1.0, and
    // -1.25 gives -1.0 where rounding down would give -1.5. All these numbers are exact in binary
    // floating point, which is why the checks below can use plain equality.
    const Snap snaps[] = {
        {1.25f, 0.75f, 0.5f, 1.0f, 0.5f},
        {-1.25f, -0.75f, 0.5f, -1.0f, -0.5f},
        {3.0f, 2.0f, 1.0f, 3.0f, 2.0f},
        // Far from the origin the remainder must still be taken exactly.
        {65536.75f, -65536.75f, 0.5f, 65536.5f, -65536.5f},
    };
    for (const Snap& s : snaps)
    {
        const Vector3f snapped = SnapToShadowTexel(Vector3f(s.x, s.y, 7.0f), s.texel, s.texel);
        EXPECT_EQ(s.expectedX, snapped.x) << s.x;
        EXPECT_EQ(s.expectedY, snapped.y) << s.y;
        // Snapping moves x and y only; the depth has to pass through untouched.
        EXPECT_EQ(7.0f, snapped.z);
    }
    struct Depth
    {
        float zMin, zMax, offset, nearPlane, farPlane;
    };
    // The far plane is 1.1 times the depth range: 10 gives 11 and 20 gives 22, whatever the
    // offset. The near plane starts at 5 percent of the range, 0.5 for 10 and 1 for 20. A positive
    // offset pulls it closer, 0.5 - 0.5 = 0, while the offset of -1 leaves it at 0.5.
    const Depth depths[] = {
        {2, 12, 0.5f, 0.0f, 11.0f},
        {2, 12, -1.0f, 0.5f, 11.0f},
        {-10, 10, 0.0f, 1.0f, 22.0f},
    };
    for (const Depth& d : depths)
    {
        float nearPlane = 0, farPlane = 0;
        CalculateCascadeDepthRange(d.zMin, d.zMax, d.offset, nearPlane, farPlane);
        EXPECT_FLOAT_EQ(d.nearPlane, nearPlane) << d.offset;
        EXPECT_FLOAT_EQ(d.farPlane, farPlane) << d.offset;
    }
    const Matrix4x4f& bias = GetShadowBiasMatrix();
    // The bias matrix maps clip space from -1..1 to the 0..1 range used for texture coordinates
    // and depth, so the two opposite corners of the cube fix both its scale and its offset.
    const Vector3f low = bias.MultiplyPoint3(Vector3f(-1, -1, -1));
    const Vector3f high = bias.MultiplyPoint3(Vector3f(1, 1, 1));
    EXPECT_EQ(Vector3f(0, 0, 0), low);
    EXPECT_EQ(Vector3f(1, 1, 1), high);
}

TEST(ShadowCasterKeyTest, FieldsLandInTheirBitsAndSortAsUnsigned)
{
    struct Case
    {
        const char* what;
        bool twoSided;
        uint32_t material;
        bool batching;
        uint32_t mesh;
        int subMesh;
        float depth;
        uint64_t expected;
    };
    // From the top: bit 63 two-sided, bits 40 to 62 material, bit 39 batching, bits 23 to 38 mesh,
    // bits 15 to 22 sub-mesh, and depth at the bottom. Each row sets one field, so a field that
    // spills over shows up as a stray bit; an unmasked material of 0xFFFFFFFF would run into the
    // two-sided flag. Depth is clamped to 0..1 and scaled by 16383 with the fraction dropped: 0.5
    // gives 8191.5, stored as 8191.
    const Case cases[] = {
        {"two-sided", true, 0, false, 0, 0, 0, uint64_t(1) << 63},
        {"material", false, 0x7FFFFF, false, 0, 0, 0, uint64_t(0x7FFFFF) << 40},
        {"material keeps 23 bits", false, 0xFFFFFFFF, false, 0, 0, 0, uint64_t(0x7FFFFF) << 40},
        {"batching", false, 0, true, 0, 0, 0, uint64_t(1) << 39},
        {"mesh", false, 0, false, 0xFFFF, 0, 0, uint64_t(0xFFFF) << 23},
        {"sub-mesh low 8 bits", false, 0, false, 0, 0x1FF, 0, uint64_t(0xFF) << 15},
        {"depth 1", false, 0, false, 0, 0, 1.0f, 16383},
        {"depth clamped above", false, 0, false, 0, 0, 2.0f, 16383},
        {"negative depth", false, 0, false, 0, 0, -0.5f, 0},
        {"depth half", false, 0, false, 0, 0, 0.5f, 8191},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, MakeShadowCasterSortKey(c.twoSided, c.material, c.batching, c.mesh, c.subMesh, c.depth)) << c.what;

    // Two-sided casters sort last, then material before depth.
    std::vector<CompactCasterSortData> data = {
        {MakeShadowCasterSortKey(true, 1, false, 0, 0, 0.0f), 0, 0},
        {MakeShadowCasterSortKey(false, 2, false, 0, 0, 0.1f), 1, 0},
        {MakeShadowCasterSortKey(false, 1, false, 0, 0, 0.9f), 2, 0},
        {MakeShadowCasterSortKey(false, 1, false, 0, 0, 0.2f), 3, 0},
    };
    SortShadowCasters(data.data(), int(data.size()));
    // Caster 0 comes last although its material and depth are the lowest, because bit 63 outweighs
    // all the other fields; a signed comparison would put it first. Casters 3 and 2 share material
    // 1 and are ordered by depth, 0.2 before 0.9, and caster 1 with material 2 follows them.
    const int order[] = {3, 2, 1, 0};
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(order[i], data[i].casterIndex) << i;
}

TEST(ShadowCasterKeyTest, RadixSortGivesTheComparisonSortsOrder)
{
    // Keys with repeated bytes (skipped passes), all 64 bits in use, and duplicates.
    for (int count : {0, 1, 2, 1000})
    {
        std::vector<CompactCasterSortData> keys;
        // Fixed non-zero seed for the xorshift steps below, so each run sees the same keys. Zero
        // would never leave zero.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < count; ++i)
        {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Three kinds of key in turn: random with the top bit set, random with the middle four
            // bytes cleared, and small values from 0 to 6 that repeat often.
            const uint64_t key = i % 3 == 0 ? (x | (uint64_t(1) << 63)) : (i % 3 == 1 ? (x & 0xFFFF00000000FFFFull) : uint64_t(i % 7));
            keys.push_back(CompactCasterSortData{key, i, 0});
        }
        // The scratch buffer is as large as the input, because the radix sort moves entries
        // between the two.
        std::vector<CompactCasterSortData> expected = keys, scratch(keys.size());
        // The reference sort must be stable. Equal keys are common here, and the casterIndex check
        // below requires them to keep their input order.
        std::stable_sort(expected.begin(), expected.end(), [](const CompactCasterSortData& a, const CompactCasterSortData& b) { return a.key < b.key; });
        RadixSortShadowCasters(keys.data(), count, scratch.data());
        for (int i = 0; i < count; ++i)
        {
            // The result is read from keys, not from scratch, so the sort has to leave its final
            // order in the caller's array.
            EXPECT_EQ(expected[size_t(i)].key, keys[size_t(i)].key) << count << " at " << i;
            EXPECT_EQ(expected[size_t(i)].casterIndex, keys[size_t(i)].casterIndex) << count << " at " << i;
        }
    }
}

TEST(ShadowRenderJobsTest, CastersAndFacesSplitIntoJobsByThreadsAndCount)
{
    struct Case
    {
        bool point;
        int threads, casters, jobs;
    };
    // Point lights split their six faces, so the job count is 1, 2, 3 or 6: one up to 256 casters,
    // at most two up to 384, three up to 768 and six above that. Five threads with 769 casters
    // give 3, since 5 does not divide the faces. The other lights get casters / 128 + 1 jobs,
    // limited by the threads: 600 / 128 + 1 = 5 with 8 threads, but 4 with 4. Zero casters or zero
    // threads still give one job.
    const Case cases[] = {
        {true, 6, 256, 1}, {true, 1, 257, 1}, {true, 2, 257, 2}, {true, 6, 384, 2}, {true, 2, 385, 2}, {true, 3, 385, 3},
        {true, 6, 768, 3}, {true, 5, 769, 3}, {true, 2, 769, 2}, {true, 6, 769, 6}, {true, 1, 769, 1}, {true, 3, 500, 3},
        {false, 4, 0, 1}, {false, 4, 127, 1}, {false, 4, 128, 2}, {false, 4, 600, 4}, {false, 8, 600, 5}, {false, 1, 1000, 1},
        {false, 0, 1000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.jobs, CalculateShadowRenderJobCount(c.point, c.threads, c.casters))
            << (c.point ? "point" : "other") << " T=" << c.threads << " n=" << c.casters;

    // 600 spot casters with 4 threads: 4 jobs of 150.
    ASSERT_EQ(4, CalculateShadowRenderJobCount(false, 4, 600));
    for (int j = 0; j < 4; ++j)
    {
        int first = 0, end = 0;
        GetShadowJobCasterRange(j, 4, 600, first, end);
        // The end is exclusive, so each job starts where the previous one stopped and no caster is
        // drawn twice or left out.
        EXPECT_EQ(150 * j, first);
        EXPECT_EQ(150 * (j + 1), end);
    }
    int first = 0, end = 0;
    // 601 does not divide by 4. Each job gets 150 and the last one also takes the remainder, so it
    // runs from 450 to 601.
    GetShadowJobCasterRange(3, 4, 601, first, end);
    EXPECT_EQ(450, first);
    EXPECT_EQ(601, end);

    // 500 point casters with 3 threads: faces 0-1, 2-3, 4-5.
    const int jobs = CalculateShadowRenderJobCount(true, 3, 500);
    ASSERT_EQ(3, jobs);
    for (int j = 0; j < jobs; ++j)
    {
        int firstFace = 0, lastFace = 0;
        GetShadowJobFaceRange(j, jobs, firstFace, lastFace);
        EXPECT_EQ(2 * j, firstFace);
        // Unlike the caster range, the face range includes its last face, so a loop over it must
        // use <=.
        EXPECT_EQ(2 * j + 1, lastFace);
    }
}

TEST(ShadowShaderValuesTest, BiasVectorsAndCascadeScales)
{
    const Vector4f dir = CalculateDirectionalShadowBias(0.05f, -1.002f, 0.4f, 0.1f, 0.2f, false);
    // The bias is scaled by the size of the second argument and comes out positive: 0.05 x 1.002 =
    // 0.0501.
    EXPECT_FLOAT_EQ(0.0501f, dir.x);
    EXPECT_EQ(1.0f, dir.y);
    EXPECT_FLOAT_EQ(0.08f, dir.z);
    EXPECT_EQ(0.0f, dir.w);
    // The last flag is the sole difference from the call above, and it raises z from 0.08 to 0.2.
    EXPECT_FLOAT_EQ(0.2f, CalculateDirectionalShadowBias(0.05f, -1.002f, 0.4f, 0.1f, 0.2f, true).z);
    // For local lights the flag doubles the bias, 0.05 to 0.1, and leaves y at zero.
    EXPECT_FLOAT_EQ(0.1f, CalculateLocalShadowBias(0.05f, true).x);
    EXPECT_FLOAT_EQ(0.05f, CalculateLocalShadowBias(0.05f, false).x);
    EXPECT_EQ(0.0f, CalculateLocalShadowBias(0.05f, true).y);

    Matrix4x4f same[4];
    for (Matrix4x4f& m : same)
        m.SetScale(Vector3f(0.25f, 0.5f, 1.0f));
    // Scales are relative to the first cascade, so four equal matrices give exactly 1 for each.
    EXPECT_EQ(Vector4f(1, 1, 1, 1), CalculateShadowCascadeScales(same));
    Matrix4x4f scaled[4] = {same[0], same[1], same[2], same[3]};
    // Halving the x scale of the second cascade doubles its value: 0.25 / 0.125 = 2.
    scaled[1].SetScale(Vector3f(0.125f, 0.5f, 1.0f));
    // An all-zero matrix stands for a cascade that is not in use.
    for (float& e : scaled[3].m_Data)
        e = 0.0f;
    const Vector4f scales = CalculateShadowCascadeScales(scaled);
    EXPECT_EQ(1.0f, scales.x);
    EXPECT_NEAR(2.0f, scales.y, 1e-4f);
    EXPECT_EQ(1.0f, scales.z);
    // The zero matrix has to give a very large scale rather than NaN, which would fail this
    // comparison.
    EXPECT_GT(scales.w, 1e5f);
}

TEST_F(ShadowRulesTest, PlatformSupportAndSoftShadowsFollowTheDevice)
{
    struct Platform
    {
        const char* what;
        bool renderTextures, depthFormat, es2, depthTexture, cube, supported;
    };
    // Each unsupported row takes away one requirement: render textures, depth format 1, cube
    // render targets or, at the ES 2 level, depth textures. The first row shows that depth
    // textures are not required above ES 2.
    const Platform platforms[] = {
        {"ES 3 device", true, true, false, false, true, true},
        {"ES 2 with depth textures", true, true, true, true, true, true},
        {"ES 2 without depth textures", true, true, true, false, true, false},
        {"no depth render texture", true, false, false, true, true, false},
        {"no render textures", false, true, false, true, true, false},
        {"no cube render targets", true, true, false, true, false, false},
    };
    for (const Platform& p : platforms)
    {
        m_Caps->supportsRenderTextures = p.renderTextures;
        m_Caps->supportsRenderTextureFormat[1] = p.depthFormat;
        m_Caps->isES2Level = p.es2;
        m_Caps->supportsDepthTexture = p.depthTexture;
        m_Caps->supportsRenderToCubemap = p.cube;
        EXPECT_EQ(p.supported, CheckPlatformSupportsShadows(*m_Caps)) << p.what;
    }

    struct Soft
    {
        bool hasShadows, hasSoft, es2;
        int quality;
        float distance;
        bool soft;
    };
    // The first row turns soft shadows on, and each later row changes one input that turns them
    // off: the ES 2 level, no shadows, no soft shadows, quality 1 instead of 2, or a distance of
    // 0.
    const Soft softs[] = {
        {true, true, false, 2, 40, true}, {true, true, true, 2, 40, false}, {false, true, false, 2, 40, false},
        {true, false, false, 2, 40, false}, {true, true, false, 1, 40, false}, {true, true, false, 2, 0, false},
    };
    for (const Soft& s : softs)
    {
        // GetSoftShadowsEnabled takes no caps argument. The first two rows pass it the same values
        // and expect different answers, so it has to read the device level from the shared caps
        // that m_Caps changes.
        m_Caps->isES2Level = s.es2;
        EXPECT_EQ(s.soft, GetSoftShadowsEnabled(s.hasShadows, s.hasSoft, s.quality, s.distance))
            << s.hasShadows << s.hasSoft << s.es2 << s.quality << s.distance;
    }
}
