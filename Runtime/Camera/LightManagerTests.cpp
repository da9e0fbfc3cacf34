// The light and shadow stand-ins the forward loop calls: which lights an
// object's block gets, the built-in light values a pass is set up with,
// the shadow-range test, and shadows that stay off with their cache a map.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/EngineTestSupport.h"

namespace light_manager_tests
{
ActiveLight MakeLight(int type, float r)
{
    ActiveLight light;
    light.lightType = type;
    light.color = ColorRGBAf(r, 0.5f, 0.25f, 1.0f);
    return light;
}

// The block at offset and its light list.
struct Found
{
    const ActiveLight* main;
    std::vector<const ActiveLight*> additional;
};
Found Read(const dynamic_array<uint8_t>& buffer, size_t offset)
{
    const ForwardLightsBlock& block = *reinterpret_cast<const ForwardLightsBlock*>(buffer.data() + offset);
    Found found{ block.mainLight, {} };
    for (int i = 0; i < block.addLightCount; ++i)
        found.additional.push_back(block.GetLights()[i]);
    EXPECT_EQ(0, block.vertexLightCount);
    EXPECT_EQ(buffer.size() - offset, block.GetSize());
    return found;
}

TEST(ForwardLights, TheFirstDirectionalLightIsMainAndUpToThePixelCountFollowInListOrder)
{
    ActiveLights active;
    active.lights.push_back(MakeLight(kLightPoint, 0.1f));
    active.lights.push_back(MakeLight(kLightDirectional, 0.2f));
    active.lights.push_back(MakeLight(kLightSpot, 0.3f));
    active.lights.push_back(MakeLight(kLightDirectional, 0.4f));
    const ActiveLight* l = active.lights.data();
    struct Case
    {
        std::vector<int32_t> list;
        int pixelLights;
        uint32_t flags;
        const ActiveLight* main;
        std::vector<const ActiveLight*> additional;
    };
    const Case cases[] = {
        { { 0, 1, 2, 3 }, 4, 0, &l[1], { &l[0], &l[2], &l[3] } },
        { { 0, 1, 2, 3 }, 2, 0, &l[1], { &l[0], &l[2] } },
        { { 0, 1, 2, 3 }, 0, 0, &l[1], {} },
        { { 3, 1 }, 4, 0, &l[3], { &l[1] } },
        // No forward-add pass: no pixel lights beyond the main one.
        { { 0, 1, 2 }, 4, kForwardLightsNoAddPass, &l[1], {} },
        // Vertex-lit objects get no pixel lights at all.
        { { 0, 1, 2 }, 4, kForwardLightsVertexLit | kForwardLightsLightmapped, nullptr, {} },
        // Indices outside the active lights are skipped.
        { { -1, 7, 2 }, 4, 0, nullptr, { &l[2] } },
        { {}, 4, 0, nullptr, {} },
    };
    ForwardLightsParams params;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        params.ambientProbe.sh[i] = float(i);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    for (const Case& c : cases)
    {
        params.pixelLightCount = c.pixelLights;
        const size_t offset = buffer.size();
        FindForwardLightsForObject(buffer, c.list.data(), uint32_t(c.list.size()), active, c.flags, params);
        const Found found = Read(buffer, offset);
        EXPECT_EQ(c.main, found.main) << "case with " << c.list.size() << " lights, flags " << c.flags;
        EXPECT_EQ(c.additional, found.additional) << "case with " << c.list.size() << " lights, flags " << c.flags;
        const ForwardLightsBlock& block = *reinterpret_cast<const ForwardLightsBlock*>(buffer.data() + offset);
        EXPECT_EQ(0, std::memcmp(params.ambientProbe.sh, block.ambientSH.sh, sizeof(block.ambientSH.sh)));
        EXPECT_EQ(1.0f, block.lastAddLightBlend);
    }
}

class ForwardLightSetupTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartEngineClassesOnce()); }
    Vector4f Value(const char* name)
    {
        const int index = m_Context.properties.FindPropertyIndex(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyVector);
        EXPECT_GE(index, 0) << name;
        if (index < 0)
            return Vector4f(-99, -99, -99, -99);
        const ColorRGBAf c = m_Context.properties.GetVectorValueInsRGBSpace(index);
        return Vector4f(c.r, c.g, c.b, c.a);
    }
    ShaderPassContext m_Context;
};

TEST_F(ForwardLightSetupTest, BaseAndAddPassesGetTheLightPositionColourAndTypeKeyword)
{
    enum { kSpot = 0, kDirectional = 1, kPoint = 3 };
    ActiveLight sun = MakeLight(kLightDirectional, 1.0f);
    sun.direction = Vector3f(0, -1, 0);
    sun.intensity = 2.0f;
    ForwardLightsBlock block = {};
    block.mainLight = &sun;
    block.mainLightBlend = 1.0f;
    SetupForwardBaseLights(block, m_Context);
    // Towards the light, w 0 for a direction; colour times intensity.
    EXPECT_EQ(Vector4f(0, 1, 0, 0), Value("_WorldSpaceLightPos0"));
    EXPECT_EQ(Vector4f(2.0f, 1.0f, 0.5f, 1.0f), Value("_LightColor0"));
    EXPECT_TRUE(m_Context.keywords.IsEnabled(kDirectional));

    block.mainLight = nullptr;
    SetupForwardBaseLights(block, m_Context);
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Value("_LightColor0"));

    ActiveLight lamp = MakeLight(kLightPoint, 0.5f);
    lamp.position = Vector3f(1, 2, 3);
    SetupForwardAddLight(lamp, 0.5f, m_Context);
    EXPECT_EQ(Vector4f(1, 2, 3, 1), Value("_WorldSpaceLightPos0"));
    EXPECT_EQ(Vector4f(0.25f, 0.25f, 0.125f, 1.0f), Value("_LightColor0"));
    EXPECT_TRUE(m_Context.keywords.IsEnabled(kPoint));
    EXPECT_FALSE(m_Context.keywords.IsEnabled(kDirectional));
    EXPECT_FALSE(m_Context.keywords.IsEnabled(kSpot));
}

TEST(ShadowStandIns, ShadowsStayOffAndTheCacheKeepsOneMapPerLight)
{
    EXPECT_FALSE(ShouldUseShadows(false));
    EXPECT_FALSE(ShouldUseShadows(true));
    CullResults results;
    ActiveLight a, b;
    MinMaxAABB bounds;
    bounds.Init();
    EXPECT_EQ(nullptr, PrepareShadowMaps(results, a, bounds));
    ShaderPassContext context;
    EXPECT_EQ(nullptr, RenderShadowMaps(nullptr, context));

    ShadowMapCache* cache = CreateShadowMapCache();
    EXPECT_EQ(nullptr, FindShadowMapInCache(*cache, &a));
    CachedShadowMap map;
    map.texture = reinterpret_cast<RenderTexture*>(uintptr_t(0x10));
    StoreShadowMapInCache(*cache, map, &a);
    map.texture = reinterpret_cast<RenderTexture*>(uintptr_t(0x20));
    StoreShadowMapInCache(*cache, map, &a);
    ASSERT_NE(nullptr, FindShadowMapInCache(*cache, &a));
    EXPECT_EQ(map.texture, FindShadowMapInCache(*cache, &a)->texture);
    EXPECT_EQ(nullptr, FindShadowMapInCache(*cache, &b));
    ClearShadowMapCache(*cache);
    EXPECT_EQ(nullptr, FindShadowMapInCache(*cache, &a));
    DestroyShadowMapCache(cache);
}

TEST(ShadowStandIns, ObjectsAreInShadowRangeWhenTheirNearestPointIsWithinTheDistance)
{
    ShadowJobData data;
    data.cameraPosition = Vector3f(0, 0, 0);
    data.shadowDistance = 10.0f;
    struct Case
    {
        Vector3f centre, extent;
        bool inRange;
    };
    const Case cases[] = {
        { Vector3f(0, 0, 5), Vector3f(1, 1, 1), true },
        { Vector3f(0, 0, 10.5f), Vector3f(1, 1, 1), true },   // nearest point at 9.5
        { Vector3f(0, 0, 11.5f), Vector3f(1, 1, 1), false },  // nearest point at 10.5
        { Vector3f(8, 8, 0), Vector3f(0, 0, 0), false },      // 11.3 away
        { Vector3f(0, 0, 0), Vector3f(100, 100, 100), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inRange, IsObjectWithinShadowRange(data, AABB(c.centre, c.extent))) << c.centre.x << "," << c.centre.y << "," << c.centre.z;
}
}  // namespace light_manager_tests
