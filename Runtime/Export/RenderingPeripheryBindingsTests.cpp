// The smaller rendering rows from C#, over the real runtime: layer and
// sorting-layer names through the tag manager, the rows this player answers
// inertly (gizmos, realtime GI, procedural materials, probe positions),
// spherical harmonics against the native sums, wind zones, reflection-probe
// values stored through their setters, a disabled probe's render request,
// the built-in shader settings by type, and the light-probe proxy volume.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/LightProbeGroup/LightProbeGroup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Terrain/WindZone.h"
#include "Testing/LogCapture.h"

namespace
{
    class RenderingPeripheryBindingsTest : public ScriptObjectsTest
    {
    protected:
        RenderingPeripheryBindingsTest() : ScriptObjectsTest("RenderingPeripheryScripts") {}
    };
}

TEST_F(RenderingPeripheryBindingsTest, LayerAndSortingLayerNamesComeFromTheTagManager)
{
    int unknown = 12345;
    EXPECT_EQ("Default | <unknown layer> | 0 True False 1 Default 0", CallString("SortingLayerNames", {&unknown}));
    struct Case
    {
        int layer;
        const char* name;
        bool logged;
    };
    const Case cases[] = {{0, "[Default]", false}, {31, "[]", false}, {32, "[]", true}, {-1, "[]", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layer);
        LogCapture capture;
        int layer = c.layer;
        EXPECT_EQ(c.name, CallString("LayerName", {&layer}));
        EXPECT_EQ(c.logged, capture.Text().find("Layer index out of bounds") != std::string::npos) << capture.Text();
    }
    EXPECT_EQ("0", CallString("LayerIndex", {String("Default")}));
    EXPECT_EQ("-1", CallString("LayerIndex", {String("No such layer")}));

    // A game whose files hold no tag manager answers the names a new one has.
    Object* loaded = GetManagerPtrFromContext(ManagerContext::kTagManager);
    SetManagerPtrInContext(ManagerContext::kTagManager, nullptr);
    const std::string sortingLayers = CallString("SortingLayerNames", {&unknown});
    int zero = 0;
    const std::string layer = CallString("LayerName", {&zero});
    SetManagerPtrInContext(ManagerContext::kTagManager, loaded);
    EXPECT_EQ("Default | <unknown layer> | 0 True False 1 Default 0", sortingLayers);
    EXPECT_EQ("[Default]", layer);
}

TEST_F(RenderingPeripheryBindingsTest, TheRowsWithoutAnEditorOrRealtimeGIKeepNothing)
{
    // Gizmo colour white, matrix identity, GI getters zero or false, no
    // procedural materials; a group's probe positions are always empty.
    EXPECT_EQ("1111 110 0 0 False False", CallString("InertRows", {}));
    LightProbeGroup& group = MakeWith<LightProbeGroup>("LightProbeGroup");
    EXPECT_EQ("0", CallString("ProbePositions", {Wrap(&group)}));
}

TEST_F(RenderingPeripheryBindingsTest, HarmonicsAreTheNativeSumsOfTheLightsAdded)
{
    float r = 0.5f, g = 0.25f, b = 1, dx = 0, dy = 1, dz = 0, intensity = 2;
    SphericalHarmonicsL2 expected;
    expected.SetZero();
    expected.AddAmbientLight(ColorRGBAf(r, g, b, 1));
    expected.AddDirectionalLight(Vector3f(dx, dy, dz), ColorRGBAf(r * intensity, g * intensity, b * intensity, 1));
    std::string text;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
    {
        char value[32];
        snprintf(value, sizeof(value), "%g", expected.sh[i]);
        text += (i > 0 ? " " : "") + std::string(value);
    }
    EXPECT_EQ(text, CallString("Harmonics", {&r, &g, &b, &dx, &dy, &dz, &intensity}));
    EXPECT_NE(0.0f, expected.sh[0]);
}

TEST_F(RenderingPeripheryBindingsTest, WindZonesAndReflectionProbesStoreThroughTheirSetters)
{
    WindZone& zone = MakeWith<WindZone>("WindZone");
    int mode = 5;
    float radius = 7;
    // An out-of-range mode is stored as given.
    EXPECT_EQ("5 7 2 0.25", CallString("Wind", {Wrap(&zone), &mode, &radius}));

    ReflectionProbe& probe = MakeWith<ReflectionProbe>("ReflectionProbe");
    struct Case
    {
        int importance;
        float near;
        const char* read;
    };
    // The importance is kept in 16 bits; a near plane of 0 is kept.
    const Case cases[] = {{70000, 0, "4464 0"}, {3, 0.5f, "3 0.5"}, {-2, 0.01f, "-2 0.01"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.importance);
        int importance = c.importance;
        float near = c.near;
        EXPECT_EQ(c.read, CallString("Probe", {Wrap(&probe), &importance, &near}));
    }
}

TEST_F(RenderingPeripheryBindingsTest, ADisabledProbesRenderRequestNeverFinishes)
{
    ReflectionProbe& probe = MakeWith<ReflectionProbe>("ReflectionProbe");
    LogCapture capture;
    EXPECT_EQ("True False", CallString("RenderDisabledProbe", {Wrap(&probe)}));
    EXPECT_NE("", capture.Text());
}

TEST_F(RenderingPeripheryBindingsTest, BuiltinShaderSettingsAreFoundByTypeAndOtherTypesMeanTheDeferredOne)
{
    const bool ownSettings = GetManagerPtrFromContext(ManagerContext::kGraphicsSettings) == nullptr;
    if (ownSettings)
        InstallManager<GraphicsSettings>(ManagerContext::kGraphicsSettings)->Reset();
    GraphicsSettings& settings = GetGraphicsSettings();
    int before[9];
    for (int t = 0; t < 9; t++)
        before[t] = settings.GetBuiltinShaderSettings(t).m_Mode;
    for (int t = 0; t < 9; t++)
        settings.GetBuiltinShaderSettings(t).m_Mode = 1;
    // Type 7 and 9 name no setting of their own: they are the deferred one.
    int deferred = 0, mode = 2;
    EXPECT_EQ("2111111212", CallString("ShaderModes", {&deferred, &mode}));
    int seven = 7, none = 0;
    EXPECT_EQ("0111111010", CallString("ShaderModes", {&seven, &none}));
    int lensFlare = 6;
    EXPECT_EQ("0111112010", CallString("ShaderModes", {&lensFlare, &mode}));
    for (int t = 0; t < 9; t++)
        settings.GetBuiltinShaderSettings(t).m_Mode = before[t];
    if (ownSettings)
        RemoveManager(ManagerContext::kGraphicsSettings);
}

TEST_F(RenderingPeripheryBindingsTest, AProxyVolumeStoresItsDensityAndUpdateAlwaysRequestsARefresh)
{
    LightProbeProxyVolume& volume = MakeWith<LightProbeProxyVolume>("LightProbeProxyVolume");
    float density = 2;
    const std::string supported = LightProbeProxyVolume::HasHardwareSupport() ? "True" : "False";
    EXPECT_EQ("2 4 " + supported, CallString("ProxyVolume", {Wrap(&volume), &density}));
    EXPECT_TRUE(volume.IsUpdateRequested());
    density = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ("NaN 4 " + supported, CallString("ProxyVolume", {Wrap(&volume), &density}));
    EXPECT_TRUE(std::isnan(volume.GetResolutionProbesPerUnit()));
}

TEST_F(RenderingPeripheryBindingsTest, ABillboardsPreviewMeshIsTwoSidedAndItsRenderMeshCarriesTheParameters)
{
    BillboardAsset* asset = ProduceForTests<BillboardAsset>();
    const Vector2f corners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    asset->SetVertices(corners, 4);
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(asset->SetIndices(indices, 6));
    Mesh* preview = ProduceForTests<Mesh>();
    Mesh* render = ProduceForTests<Mesh>();
    EXPECT_EQ(0u, CallString("BillboardMeshes", {Wrap(asset), Wrap(preview), Wrap(render)}).find("NullReferenceException")) << "a null mesh";
    // The preview: a front and a back copy of each corner and triangle.
    EXPECT_EQ(8u, preview->GetVertexCount());
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    preview->GetTriangles(triangles);
    ASSERT_EQ(12u, triangles.size());
    EXPECT_EQ(6u, triangles[6]) << "the back faces turn the other way";
    EXPECT_EQ(4u, triangles[8]);
    EXPECT_EQ(4u, render->GetVertexCount());
    render->GetTriangles(triangles);
    EXPECT_EQ(6u, triangles.size());
    float parameters[4 * 4];
    render->ExtractUvArray(1, parameters, 4);
    EXPECT_EQ(Vector4f(1, 2, 3, 0), Vector4f(parameters[12], parameters[13], parameters[14], parameters[15]));
    DestroySingleObject(preview);
    DestroySingleObject(render);
    DestroySingleObject(asset);
}

TEST_F(RenderingPeripheryBindingsTest, AVariantCollectionWarmsUpOnceUntilItIsCleared)
{
    Shader* shader = MakeShaderObject<Shader>();
    // WarmUp runs once until the collection changes: a new variant or Clear
    // makes it cold again.
    EXPECT_EQ("False True True False True 1 1 False False 0", CallString("Variants", {Wrap(shader)}));
    DestroySingleObject(shader);
}
