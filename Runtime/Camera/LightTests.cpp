// The light component and the light manager: defaults and clamps, cookie
// kinds, the derived values, copy-on-write of the render record, manager
// order and queries, culling into active lights, halo and flare
// registration through a recording fake, the stored form (a byte-exact
// round trip and the older forms, written as structures of their layout
// with type trees), and the animation binding.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightAnimationBinding.h"
#include "Runtime/Camera/LightHaloFlare.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include <zlib.h>

namespace light_tests
{
// Records what lights ask of the halo and flare managers.
class RecordingHaloFlare : public ILightHaloFlareManagers
{
public:
    // Hands out nextHalo as the new handle. Setting that field to 0 makes the fake act like a
    // manager that has no halo to give.
    int AddHalo() override { calls.push_back("AddHalo"); return nextHalo; }
    // The call list gets the handle alone; colour, size and layers go to the fields below and hold
    // the values of the latest update.
    void UpdateHalo(int handle, const Vector3f&, const ColorRGBA32& c, float s, uint32_t layers, Light*) override
    {
        calls.push_back("UpdateHalo " + std::to_string(handle));
        color = c;
        size = s;
        layerMask = layers;
    }
    void DeleteHalo(int handle) override { calls.push_back("DeleteHalo " + std::to_string(handle)); }
    // The handle is fixed at 3, so a flare's entries in the call list cannot be mistaken for those
    // of halo 7.
    int AddFlare() override { calls.push_back("AddFlare"); return 3; }
    void UpdateFlare(int handle, Object*, const Vector3f&, bool, float, const ColorRGBAf&, float, uint32_t, uint32_t) override
    {
        calls.push_back("UpdateFlare " + std::to_string(handle));
    }
    void DeleteFlare(int handle) override { calls.push_back("DeleteFlare " + std::to_string(handle)); }

    std::vector<std::string> calls;
    int nextHalo = 7;
    ColorRGBA32 color = ColorRGBA32(0, 0, 0, 0);
    float size = 0.0f;
    uint32_t layerMask = 0;
};

class LightTest : public CameraTestBase
{
protected:
    void SetUp() override
    {
        CameraTestBase::SetUp();
        // Saved before a test can install its own recorder, which may be a local of the test body;
        // TearDown puts this pointer back.
        m_HaloFlareManagers = GetLightHaloFlareManagers();
        // Fresh message tables with the handlers these tests rely on (other
        // fixtures of the process rebuild them with their own).
        GameObject::CleanupMessageHandlers();
        GameObject::InitializeMessageIdentifiers();
        // Registered after the clean-up above, which would drop them. Without the light's handler
        // a moved transform would not reach Light::TransformChanged, and the world position and
        // vertex light would stay stale.
        GameObject::RegisterMessageHandler(Camera::GetClassIDStatic(), kTransformChanged, &Camera::TransformChanged, kMessageParameterInt);
        GameObject::RegisterMessageHandler(Light::GetClassIDStatic(), kTransformChanged, &Light::TransformChanged, kMessageParameterInt);
        RegisterCameraMessageRecorder();
        Renderer::InitializeClass();
        GameObject::InitializeMessageHandlers();
        ASSERT_NE(nullptr, GetLightManager());
        // A baseline instead of an assumed zero: TearDown compares against it, so lights that were
        // already in the manager do not count as leaks.
        m_Before = GetLightManager()->GetAllLights().size_slow();
    }
    void TearDown() override
    {
        for (Object* object : m_Textures)
            DestroySingleObject(object);
        CameraTestBase::TearDown();
        // Checked after the base's TearDown, because that call destroys the game objects collected
        // in m_Objects and, with them, their lights.
        EXPECT_EQ(m_Before, GetLightManager()->GetAllLights().size_slow()) << "destroyed lights leave the manager";
        // The engine's managers again, for the tests that follow.
        SetLightHaloFlareManagers(m_HaloFlareManagers);
    }
    // Makes an active point light at the default values. The nullptr ends the list of component
    // names, and the entry in m_Objects leaves the destruction to the base fixture, so a test that
    // destroys the object itself must take it out of that list first.
    Light& MakeLight(const char* name = "Lamp")
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", "Light", nullptr);
        m_Objects.push_back(&gameObject);
        return *gameObject.QueryComponent<Light>();
    }
    // Transform changes reach components when the frame dispatches them.
    static void MoveTo(Light& light, const Vector3f& position)
    {
        Transform& transform = light.GetGameObject().GetComponentTransform();
        transform.SetPosition(position);
        transform.SendTransformChangedToModifiedTransforms();
    }
    // The texture joins m_Textures and is destroyed in TearDown, ahead of the game objects whose
    // lights may refer to it.
    Texture2D& Make2D(int width, int height)
    {
        Texture2D* texture = ProduceForTests<Texture2D>();
        texture->InitTexture(width, height, kTexFormatRGBA32);
        m_Textures.push_back(texture);
        return *texture;
    }
    // A render texture stands for the cube cookie: giving it a size and the cube dimension is
    // enough for the cookie check, and no pixels are filled in.
    RenderTexture& MakeCube(int size)
    {
        RenderTexture* texture = ProduceForTests<RenderTexture>();
        texture->SetWidth(size);
        texture->SetHeight(size);
        texture->SetDimension(kTexDimCube);
        m_Textures.push_back(texture);
        return *texture;
    }
    std::vector<Object*> m_Textures;
    size_t m_Before = 0;
    ILightHaloFlareManagers* m_HaloFlareManagers = nullptr;
};

TEST_F(LightTest, ANewLightHasTheDocumentedDefaults)
{
    Light& light = MakeLight();
    const SharedLightData& d = light.GetLightData();
    EXPECT_EQ(ColorRGBAf(1, 1, 1, 1), d.m_Color);
    EXPECT_EQ(0xFFFFFFFFu, d.m_CullingMask);
    EXPECT_EQ(kLightPoint, d.m_Type);
    EXPECT_EQ(1.0f, d.m_Intensity);
    EXPECT_EQ(10.0f, d.m_Range);
    EXPECT_EQ(Vector2f(1, 1), d.m_AreaSize);
    EXPECT_EQ(30.0f, d.m_SpotAngle);
    EXPECT_EQ(10.0f, d.m_CookieSize);
    EXPECT_EQ(kLightmappingAuto, d.m_Lightmapping);
    EXPECT_EQ(-1, d.m_BakedIndex);
    EXPECT_EQ(1.0f, light.GetBounceIntensity());
    const ShadowSettings& s = d.m_Shadows;
    EXPECT_EQ(0, s.m_Type);
    EXPECT_EQ(-1, s.m_Resolution);
    EXPECT_EQ(-1, s.m_CustomResolution);
    EXPECT_EQ(1.0f, s.m_Strength);
    EXPECT_EQ(0.05f, s.m_Bias);
    EXPECT_EQ(0.4f, s.m_NormalBias);
    EXPECT_EQ(0.2f, s.m_NearPlane);
    // Two negative indices are told apart: a new light holds -1, a reset one -2. The conversion of
    // old data further down gives the same two values, -1 to a lightmapped light and -2 to one
    // that is not.
    light.ResetBakedIndex();
    EXPECT_EQ(-2, light.GetBakedIndex());
}

TEST_F(LightTest, StoredValuesAreClampedIntoTheirRanges)
{
    Light& light = MakeLight();
    // Pairs of input and expected result. Intensity is held to 0..8: 9 becomes 8, -1 becomes 0,
    // and 3.5 passes unchanged.
    for (const auto& c : std::vector<std::pair<float, float>>{ { 9.0f, 8.0f }, { -1.0f, 0.0f }, { 3.5f, 3.5f } })
    {
        light.SetIntensity(c.first);
        EXPECT_EQ(c.second, light.GetIntensity()) << c.first;
    }
    // The values 1, 2 and 4 are kept and the others tried here become 4. A combination is not
    // split into its bits: 3 turns into 4, not into 1 or 2.
    for (const auto& c : std::vector<std::pair<int, int>>{ { 0, 4 }, { 3, 4 }, { 8, 4 }, { 12, 4 }, { 1, 1 }, { 2, 2 }, { 4, 4 } })
    {
        // Written straight into the record, as a loaded value would be, so that CheckConsistency
        // and not a setter has to correct it.
        light.GetWritableLightData().m_Lightmapping = c.first;
        light.CheckConsistency();
        EXPECT_EQ(c.second, light.GetLightmapping()) << c.first;
    }
    struct NearCase { float range, nearPlane, expected; };
    // The near plane lies between a lower limit, the smaller of 0.1 and a hundredth of the range,
    // and the range itself. Range 5 gives 0.05; range 50 would give 0.5 and stops at 0.1; 20 with
    // range 10 comes down to 10; 0.5 is inside and stays.
    for (const NearCase& c : { NearCase{ 5, 0, 0.05f }, NearCase{ 50, 0, 0.1f }, NearCase{ 10, 20, 10.0f }, NearCase{ 10, 0.5f, 0.5f } })
    {
        light.GetWritableLightData().m_Range = c.range;
        light.GetWritableLightData().m_Shadows.m_NearPlane = c.nearPlane;
        light.CheckConsistency();
        EXPECT_FLOAT_EQ(c.expected, light.GetLightData().m_Shadows.m_NearPlane) << c.range << " " << c.nearPlane;
    }
    // The results are read back through this same reference. That works because nobody else holds
    // the record, so it is changed in place; with a second holder the light would move on to a new
    // record and d could show old values.
    SharedLightData& d = light.GetWritableLightData();
    // Every field below starts outside its range, and one CheckConsistency call has to correct
    // them all. The area size is clamped per component: (-1, 2) becomes (0, 2).
    d.m_Type = 7;
    d.m_Range = -3;
    d.m_SpotAngle = 200;
    d.m_CookieSize = -1;
    d.m_AreaSize = Vector2f(-1, 2);
    d.m_Shadows.m_Bias = 11;
    d.m_Shadows.m_NormalBias = -1;
    d.m_Shadows.m_Strength = 2;
    light.CheckConsistency();
    EXPECT_EQ(kLightArea, d.m_Type);
    EXPECT_EQ(0.0f, d.m_Range);
    EXPECT_EQ(179.0f, d.m_SpotAngle);
    EXPECT_EQ(0.0f, d.m_CookieSize);
    EXPECT_EQ(Vector2f(0, 2), d.m_AreaSize);
    EXPECT_EQ(10.0f, d.m_Shadows.m_Bias);
    EXPECT_EQ(0.0f, d.m_Shadows.m_NormalBias);
    EXPECT_EQ(1.0f, d.m_Shadows.m_Strength);
    // The setter clamps as well, and this is the lower end: 0 becomes 1, where CheckConsistency
    // above brought 200 down to 179.
    light.SetSpotAngle(0.0f);
    EXPECT_EQ(1.0f, light.GetSpotAngle());
}

TEST_F(LightTest, CookiesOfTheWrongKindAreDropped)
{
    // "kept" says whether the cookie stays on the light, "logs" whether the square-cookie message
    // appears. The two are separate because a texture of the wrong dimension is dropped without
    // that message.
    struct Case { const char* what; LightType type; bool cube; int width, height; bool kept; bool logs; };
    // Point lights take cubes; spot and directional lights take 2D textures. Being square matters
    // to spots alone: 256x128 is refused there, while 32x64 stays on a directional light.
    const Case cases[] = {
        { "a 256x128 spot cookie", kLightSpot, false, 256, 128, false, true },
        { "a square spot cookie", kLightSpot, false, 64, 64, true, false },
        { "a 2D cookie on a point light", kLightPoint, false, 64, 64, false, false },
        { "a cube cookie on a point light", kLightPoint, true, 64, 64, true, false },
        { "a cube cookie on a directional light", kLightDirectional, true, 64, 64, false, false },
        { "a 2D cookie on a directional light", kLightDirectional, false, 32, 64, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Light& light = MakeLight();
        // The type is set before the cookie because it decides which cookies are accepted; a new
        // light is a point light and would be judged by that rule.
        light.SetType(c.type);
        Texture& cookie = c.cube ? static_cast<Texture&>(MakeCube(c.width)) : static_cast<Texture&>(Make2D(c.width, c.height));
        // Capture starts after the light and texture are made, so the text searched below comes
        // from SetCookie.
        LogCapture log;
        light.SetCookie(&cookie);
        EXPECT_EQ(c.kept ? &cookie : nullptr, light.GetCookie());
        EXPECT_EQ(c.kept, light.GetLightData().m_HasCookie);
        EXPECT_EQ(c.logs, log.Text().find("Spotlight cookies must be square (width and height must be equal)") != std::string::npos) << log.Text();
    }
}

TEST_F(LightTest, PrecalcDerivesSpotValuesLinearColourAreaRangeAndTheVertexLight)
{
    Light& light = MakeLight();
    light.SetSpotAngle(60.0f);
    // Half of the 60 degree cone in radians. The cotangent is then about 1.732 and the inverse
    // cosine about 1.155.
    const float h = 30.0f * 3.14159265358979323846f / 180.0f;
    EXPECT_FLOAT_EQ(std::cos(h) / std::sin(h), light.GetLightData().m_CotanHalfSpotAngle);
    EXPECT_FLOAT_EQ(1.0f / std::cos(h), light.GetLightData().m_InvCosHalfSpotAngle);
    // The intensity is multiplied in before the conversion to linear: 0.5 x 2 = 1 stays 1, whereas
    // converting 0.5 first would give about 0.43 after doubling. Green becomes 0.04, just under
    // the end of the curve's linear part, and blue becomes 2, which lies past the curve and yields
    // about 4.59.
    light.SetColor(ColorRGBAf(0.5f, 0.02f, 1.0f, 0.5f));
    light.SetIntensity(2.0f);
    const ColorRGBAf& linear = light.GetLightData().m_ColorLinear;
    EXPECT_FLOAT_EQ(1.0f, linear.r) << "2 x 0.5 is exactly 1";
    EXPECT_FLOAT_EQ(0.04f / 12.92f, linear.g) << "the linear segment of the curve";
    EXPECT_FLOAT_EQ(std::pow(2.0f, 2.2f), linear.b) << "above 1: the plain power";
    EXPECT_FLOAT_EQ(1.0f, linear.a);
    // Writing through the record does not bring the derived values up to date; the SetType call
    // that follows does. Swapping the two lines would leave the area range computed from the old
    // size.
    light.GetWritableLightData().m_AreaSize = Vector2f(2.0f, 4.0f);
    light.SetType(kLightArea);
    // With these numbers this is 2 x sqrt(399), about 39.95.
    EXPECT_FLOAT_EQ(4.0f * 0.5f * std::sqrt(2.0f / 0.005f - 1.0f), light.GetLightData().m_AreaRange);
    // For an area light GetRange answers with the derived area range and not with the stored
    // m_Range.
    EXPECT_FLOAT_EQ(light.GetLightData().m_AreaRange, light.GetLightData().GetRange());

    // The vertex light follows the transform.
    light.SetType(kLightSpot);
    light.SetRange(5.0f);
    // Confirms that the message tables route transform changes to this light, which the MoveTo
    // below depends on.
    EXPECT_TRUE(light.GetGameObject().WillHandleMessage(kTransformChanged));
    EXPECT_TRUE(light.IsAddedToManager());
    MoveTo(light, Vector3f(1, 2, 3));
    EXPECT_EQ(Vector3f(1, 2, 3), light.GetLightData().GetWorldPosition());
    const GfxVertexLight& v = light.GetLightData().m_VertexLight;
    // A w of 1 marks a position. The unrotated transform gives a spot direction along +z.
    EXPECT_EQ(Vector4f(1, 2, 3, 1), v.position);
    EXPECT_EQ(Vector4f(0, 0, 1, 0), v.spotDirection);
    EXPECT_EQ(60.0f, v.spotAngle);
    EXPECT_FLOAT_EQ(1.0f, v.quadAtten);
    EXPECT_EQ(5.0f, v.range);
    EXPECT_EQ(ColorRGBAf(1.0f, 0.04f, 2.0f, 1.0f), v.color) << "intensity x colour in gamma space";
    light.SetType(kLightDirectional);
    // For a directional light the same field carries a direction with w = 0, so the (1, 2, 3) set
    // above no longer appears in it. The spot angle of -1 tells the light from a spot.
    EXPECT_EQ(Vector4f(0, 0, 1, 0), light.GetLightData().m_VertexLight.position);
    EXPECT_EQ(-1.0f, light.GetLightData().m_VertexLight.spotAngle);
    EXPECT_EQ(0.0f, light.GetLightData().m_VertexLight.quadAtten);

    LogCapture log;
    SharedLightData& d = light.GetWritableLightData();
    // The invalid type goes to CalculateVertexLightData directly; CheckConsistency would have
    // replaced it before the error could be reached.
    d.m_Type = 9;
    GfxVertexLight out;
    CalculateVertexLightData(d, out);
    EXPECT_NE(std::string::npos, log.Text().find("Unsupported light type"));
    // A valid type again, as the light lives on until TearDown.
    d.m_Type = kLightDirectional;
}

TEST_F(LightTest, AHeldRecordSurvivesAChangeAndTheLightGetsANewOne)
{
    Light& light = MakeLight();
    light.SetIntensity(2.0f);
    // The address is what matters here: the same address after a change means the record was
    // edited in place, a different one that the light made itself a copy.
    const SharedLightData* before = &light.GetLightData();
    light.SetIntensity(3.0f);
    EXPECT_EQ(before, &light.GetLightData()) << "unshared: changed in place";

    // Takes a second reference. From now on the next change must go to a fresh record, so that the
    // holder keeps reading intensity 3 while the light shows 4.
    SharedLightData* held = light.AcquireLightData();
    light.SetIntensity(4.0f);
    EXPECT_NE(held, &light.GetLightData());
    EXPECT_EQ(3.0f, held->m_Intensity) << "the job's snapshot is unchanged";
    EXPECT_EQ(4.0f, light.GetIntensity());
    // After the split each record has one owner: the test holds the old one and the light the new
    // one. A count of 2 on either would mean that a reference was not given up.
    EXPECT_EQ(1, held->GetRefCount());
    EXPECT_EQ(1, light.GetLightData().GetRefCount());
    // Gives back the last reference to the old record; held must not be used after this.
    held->Release();

    // A job still holding the record when the light is destroyed keeps it alive.
    Light& doomed = MakeLight("Doomed");
    doomed.SetRange(7.0f);
    SharedLightData* survivor = doomed.AcquireLightData();
    // Both the pointer and the removal from m_Objects come before the destruction. If the entry
    // stayed, the fixture would destroy the same object again in TearDown.
    GameObject* gameObject = doomed.GetGameObjectPtr();
    m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), gameObject), m_Objects.end());
    DestroyObjectHighLevel(gameObject);
    EXPECT_EQ(7.0f, survivor->m_Range);
    // The light is gone, so this reference was the one thing keeping the record alive.
    survivor->Release();
}

TEST_F(LightTest, TheManagerKeepsEnabledLightsInTheOrderOfTheirLastAdd)
{
    LightManager& manager = *GetLightManager();
    Light& a = MakeLight("A");
    Light& b = MakeLight("B");
    Light& c = MakeLight("C");
    c.SetType(kLightDirectional);
    // Lists the point lights whose culling mask contains the given layer index. Each call returns
    // a new list, so found has to be fetched again after a change.
    auto points = [&](int layer) { return manager.GetLights(kLightPoint, layer); };
    LightManager::Lights found = points(0);
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(&a, found[0]);
    EXPECT_EQ(&b, found[1]);
    // A is already linked. Adding it again unlinks it from the front and links it at the back,
    // turning the order A, B into B, A while the count stays 2.
    manager.AddLight(&a);
    found = points(0);
    EXPECT_EQ(&b, found[0]);
    EXPECT_EQ(&a, found[1]) << "re-adding moves it to the end, once";
    // Layers are bit numbers of a 32-bit mask. 40 and -1 fall outside 0..31 and must give an empty
    // list, since shifting by them would be undefined.
    EXPECT_TRUE(points(40).empty());
    EXPECT_TRUE(points(-1).empty());
    // A now lights layer 3 alone while B still has all bits set: layer 3 finds both, layer 0 finds
    // B.
    a.SetCullingMask(1u << 3);
    EXPECT_EQ(2u, points(3).size());
    EXPECT_EQ(1u, points(0).size());
    EXPECT_EQ(&b, points(0)[0]);
    EXPECT_EQ(1u, manager.GetLights(kLightDirectional, 31).size());

    // With B disabled layer 0 has no light left, because A no longer covers it.
    b.SetEnabled(false);
    EXPECT_EQ(0u, points(0).size());
    manager.RemoveLight(&b);  // not linked: nothing happens
    b.SetEnabled(true);
    EXPECT_EQ(1u, points(0).size());
    // Deactivating the game object takes the light out of the manager just as disabling the
    // component does, and activating it links the light again.
    a.GetGameObject().Deactivate(kNormalDeactivate);
    ASSERT_EQ(1u, points(3).size());
    EXPECT_EQ(&b, points(3)[0]);
    a.GetGameObject().Activate();
    EXPECT_EQ(2u, points(3).size());
}

TEST_F(LightTest, CullingTurnsVisibleLightsIntoActiveLightsWithTheMainLightFirst)
{
    Light& lamp = MakeLight("Lamp");
    MoveTo(lamp, Vector3f(0, 0, 5));
    Light& dim = MakeLight("DimSun");
    dim.SetType(kLightDirectional);
    dim.SetIntensity(0.5f);
    // Made after DimSun on purpose of the order check: at intensity 1 against 0.5 it has to come
    // first although it was added later.
    Light& sun = MakeLight("Sun");
    sun.SetType(kLightDirectional);
    Light& behind = MakeLight("Behind");
    // With the default range of 10 this light reaches from z = -50 up to z = -40, well short of
    // the plane at z = 1.
    MoveTo(behind, Vector3f(0, 0, -50));
    Light& hidden = MakeLight("OtherLayer");
    hidden.SetCullingMask(1u << 9);
    Light& zeroSpot = MakeLight("ZeroSpot");
    zeroSpot.SetType(kLightSpot);
    zeroSpot.SetRange(0.0f);

    SceneCullingParameters parameters;
    // All layers but 9, the one layer that the light named OtherLayer shines on, so the two masks
    // share no bit.
    parameters.cullingMask = ~(1u << 9);
    // The signed distance is z - 1: the lamp at z = 5 has 4 and is in front. The point at z = -50
    // has -51, more than its range of 10 can make up for.
    const Plane nearPlane(Vector3f(0, 0, 1), -1.0f);  // z >= 1 is in front
    SetCullingPlanes(parameters, &nearPlane, 1);
    CullResults results;
    CullAllVisibleLights(parameters, results);
    const ActiveLights& active = results.activeLights;
    // Three of the six lights remain: both suns, which have no position to cull by, and the lamp.
    ASSERT_EQ(3u, active.lights.size());
    EXPECT_TRUE(active.hasMainLight);
    EXPECT_EQ(&sun, active.lights[0].light) << "the brightest directional light";
    EXPECT_EQ(&dim, active.lights[1].light) << "the other directional lights, then the local ones";
    EXPECT_EQ(&lamp, active.lights[2].light);
    EXPECT_EQ(Vector3f(0, 0, 5), active.lights[2].position);
    EXPECT_EQ(2, active.numLights[ActiveLights::kDirectional]);
    EXPECT_EQ(1, active.numLights[ActiveLights::kOnScreenPoint]);
}

TEST_F(LightTest, HalosAndFlaresFollowTheLightsState)
{
    RecordingHaloFlare fake;
    SetLightHaloFlareManagers(&fake);
    RenderSettings* settings = ProduceForTests<RenderSettings>();
    // Puts the settings into the manager slot for the length of this scope, since the light takes
    // the halo strength from there.
    ManagerSlotScope slot(ManagerContext::kRenderSettings, settings);
    settings->SetHaloStrength(0.5f);
    Light& light = MakeLight();
    light.SetColor(ColorRGBAf(1, 0.5f, 0, 1));
    light.SetRange(4.0f);
    // Drops whatever the setup calls recorded, so that the comparison below sees the effect of
    // SetDrawHalo alone.
    fake.calls.clear();
    light.SetDrawHalo(true);
    // The order counts: the handle has to exist before it can be updated, and the update follows
    // at once so that the new halo has its size and colour.
    EXPECT_EQ((std::vector<std::string>{ "AddHalo", "UpdateHalo 7" }), fake.calls);
    EXPECT_EQ(7, light.GetHaloHandle());
    // Strength 0.5 times range 4 gives 2.
    EXPECT_FLOAT_EQ(2.0f, fake.size) << "strength x range";
    EXPECT_EQ(1u, fake.layerMask);
    // The halo takes the light's colour scaled by this factor, about 0.735: red 1 becomes s and
    // green 0.5 becomes half of it, each then rounded to a byte.
    const float s = LinearToGammaSpace(0.5f);
    EXPECT_EQ(NormalizedToByte(s), fake.color.r);
    EXPECT_EQ(NormalizedToByte(0.5f * s), fake.color.g);
    fake.calls.clear();
    light.SetEnabled(false);
    EXPECT_EQ((std::vector<std::string>{ "DeleteHalo 7" }), fake.calls);
    // Handle 0 means that the light has no halo. It must be cleared after the delete, or a later
    // update would name a halo that no longer exists.
    EXPECT_EQ(0, light.GetHaloHandle());

    // A manager that can make no halo: the light gives up and keeps none.
    fake.nextHalo = 0;
    light.SetEnabled(true);
    EXPECT_EQ(0, light.GetHaloHandle());
    // The lamp outlives the fake and the settings, because the fixture destroys it in TearDown.
    // Disabled here, it holds no halo by then.
    light.SetEnabled(false);
    DestroySingleObject(settings);
}

TEST_F(LightTest, ASceneWithoutASunOfItsOwnTakesTheBrightestDirectionalLight)
{
    RenderSettings* settings = ProduceForTests<RenderSettings>();
    ManagerSlotScope slot(ManagerContext::kRenderSettings, settings);
    EXPECT_EQ(nullptr, static_cast<Light*>(settings->GetSun())) << "no directional light: no sun";
    // A point light among the candidates: it must not be taken for the sun.
    Light& lamp = MakeLight("Lamp");
    (void)lamp;
    Light& dim = MakeLight("Dim");
    dim.SetType(kLightDirectional);
    dim.SetIntensity(0.5f);
    Light& bright = MakeLight("Bright");
    bright.SetType(kLightDirectional);
    Light& vertexOnly = MakeLight("VertexOnly");
    vertexOnly.SetType(kLightDirectional);
    // The brightest of all at 4, yet passed over because it is forced to vertex lighting; the
    // answer is therefore the light of intensity 1, not this one.
    vertexOnly.SetIntensity(4.0f);
    vertexOnly.SetRenderMode(kLightRenderModeForceVertex);
    EXPECT_EQ(&bright, static_cast<Light*>(settings->GetSun())) << "without a sun of its own, the brightest directional light a pixel pass can take";
    DestroySingleObject(settings);
}

TEST_F(LightTest, TheSkyIsLitByTheScenesSun)
{
    RenderSettings* settings = ProduceForTests<RenderSettings>();
    ManagerSlotScope slot(ManagerContext::kRenderSettings, settings);
    Camera& camera = MakeCamera();
    BuiltinShaderParamValues& values = m_Device.GetBuiltinParamValues();
    // The shader values lie in an array; these two indices pick the sun's direction and colour, so
    // the values can be read back after each SetupSun.
    const int direction = GetBuiltinVectorIndex("_WorldSpaceLightPos0");
    const int color = GetBuiltinVectorIndex("_LightColor0");

    // Run once before any light exists: the direction falls back to (0, 0, -1) and the colour to
    // black.
    Skybox::SetupSun(camera, m_Device);
    EXPECT_EQ(Vector4f(0, 0, -1, 0), values.vectors[direction]) << "no sun";
    EXPECT_EQ(Vector4f(0, 0, 0, 0), values.vectors[color]);

    Light& sun = MakeLight("Sun");
    sun.SetType(kLightDirectional);
    sun.SetColor(ColorRGBAf(1, 0.5f, 0.25f, 1));
    sun.SetIntensity(0.5f);
    Transform& transform = sun.GetGameObject().GetComponentTransform();
    // Shining straight down: the sky's sun is overhead.
    Quaternionf down;
    Matrix3x3f rotation;
    // Builds the rotation that takes (0, 0, -1) to (0, -1, 0), which is why y is expected to be -1
    // below. Passing through a matrix and a quaternion costs some rounding, hence the tolerance.
    rotation.SetFromToRotation(Vector3f(0, 0, -1), Vector3f(0, -1, 0));
    MatrixToQuaternion(rotation, down);
    transform.SetRotation(down);
    transform.SendTransformChangedToModifiedTransforms();
    // The switch affects the colour alone: in both rounds the direction follows the sun, and with
    // the sun disabled the colour is zero.
    for (bool disabled : { false, true })
    {
        Skybox::m_DisableSun = disabled;
        Skybox::SetupSun(camera, m_Device);
        const Vector4f d = values.vectors[direction];
        EXPECT_NEAR(0.0f, d.x, 1e-5f);
        EXPECT_NEAR(-1.0f, d.y, 1e-5f) << "the sun's transform turns (0, 0, -1)";
        EXPECT_NEAR(0.0f, d.z, 1e-5f);
        EXPECT_EQ(0.0f, d.w);
        const ColorRGBAf& vertexColor = sun.GetLightData().m_VertexLight.color;
        const Vector4f expected = disabled ? Vector4f(0, 0, 0, 0) : Vector4f(vertexColor.r, vertexColor.g, vertexColor.b, vertexColor.a);
        EXPECT_EQ(expected, values.vectors[color]) << "disabled " << disabled;
    }
    // A static flag, so it would otherwise stay set for the tests that run after this one.
    Skybox::m_DisableSun = false;
    EXPECT_NEAR(0.5f, sun.GetLightData().m_VertexLight.color.r, 1e-6f) << "intensity times colour";
    DestroySingleObject(settings);
}

// --- the stored form

class LightStoredFormTest : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        TemporaryFolderTest::SetUp();
        ASSERT_TRUE(StartEngineClassesOnce());
    }
    void TearDown() override
    {
        // Objects go first, then the files they were read from. Both are done before the base's
        // TearDown, so no file of this test is still held when the temporary folder is dealt with.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        for (SerializedFile* file : m_Files)
            file->Release();
        TemporaryFolderTest::TearDown();
    }
    // A light without a game object. Reset gives it the default values, since producing the object
    // by class ID is a separate step from filling it in.
    Light& MakeLoose()
    {
        Light* light = static_cast<Light*>(Object::Produce(Light::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        light->Reset();
        m_Objects.push_back(light);
        return *light;
    }
    Light& ReadBack(const SerializedFileImage& image)
    {
        // Numbered by the files opened so far (light0.assets, light1.assets and so on), because
        // earlier files stay open until TearDown and must not be overwritten.
        const core::string path = Path(("light" + std::to_string(m_Files.size()) + ".assets").c_str());
        EXPECT_TRUE(image.WriteToFile(path.c_str()));
        SerializedFile* file = SerializedFile::Create();
        m_Files.push_back(file);
        ResourceImageGroup group;
        EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
        // Not Reset, unlike a light from MakeLoose: the values are to come from the file.
        Light* light = static_cast<Light*>(Object::Produce(Light::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(light);
        bool changed = false;
        // Reads the object with ID 1, the ID under which the tests store their light; a different
        // ID there would find nothing here.
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, *light);
        return *light;
    }
    static dynamic_array<uint8_t> Bytes(Light& light)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        light.VirtualRedirectTransfer(writer);
        // Flushes what the cached writer still holds into bytes. Returning without it could lose
        // the end of the data.
        cache.CompleteWriting();
        return bytes;
    }
    std::vector<Object*> m_Objects;
    std::vector<SerializedFile*> m_Files;
};

TEST_F(LightStoredFormTest, VersionSevenRoundTripsByteExactThroughBothReaders)
{
    Light& source = MakeLoose();
    // The values from here on differ from the defaults, so a field that is lost on the way shows
    // up as a difference in the bytes.
    source.SetType(kLightSpot);
    source.SetColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    source.SetIntensity(1.5f);
    source.SetRange(12.0f);
    source.SetSpotAngle(45.0f);
    source.SetCookieSize(3.0f);
    source.SetShadowType(kShadowSoft);
    source.SetBakedIndex(5);
    source.SetRenderMode(kLightRenderModeForcePixel);
    source.SetCullingMask(0x1234u);
    source.SetBounceIntensity(0.75f);
    source.GetWritableLightData().m_Lightmapping = 2;
    source.GetWritableLightData().m_AreaSize = Vector2f(3, 4);
    source.GetWritableLightData().m_DrawHalo = true;
    const dynamic_array<uint8_t> expected = Bytes(source);
    // Without type trees the data is read in the order of the current layout; with them the reader
    // matches the stored fields by name. Both must give the same light.
    for (bool trees : { false, true })
    {
        SCOPED_TRACE(trees ? "safe reader" : "streamed reader");
        SerializedFileWriter::Settings settings;
        settings.typeTrees = trees;
        SerializedFileWriter writer(settings);
        writer.AddObject(source, 1);
        Light& read = ReadBack(writer.Build());
        EXPECT_EQ(kLightSpot, read.GetType());
        EXPECT_EQ(5, read.GetBakedIndex());
        EXPECT_EQ(0x1234u, read.GetCullingMask());
        EXPECT_EQ(0.75f, read.GetBounceIntensity());
        EXPECT_EQ(Vector2f(3, 4), read.GetLightData().m_AreaSize);
        // Writing the light out again compares every stored field at once, including those without
        // a check of their own above.
        const dynamic_array<uint8_t> again = Bytes(read);
        // An assertion and not an expectation: with different sizes the memcmp below would read
        // past the shorter array.
        ASSERT_EQ(expected.size(), again.size());
        EXPECT_EQ(0, memcmp(expected.data(), again.data(), expected.size()));
    }
}

// Light data of an older version, as its layout was stored.
struct OldLight
{
    int version = 2;
    uint8_t enabled = 1;
    int32_t type = kLightSpot;
    ColorRGBAf color = ColorRGBAf(1, 1, 1, 1);
    float intensity = 0.5f;
    float range = 10.0f;
    float spotAngle = 40.0f;
    float cookieSize = 3.0f;
    bool actuallyLightmapped = true;
    float indirectIntensity = 0.25f;
    template<class T> void Transfer(T& transfer)
    {
        // The version is stored with the layout, and it is what the reader uses to choose a
        // conversion.
        transfer.SetVersion(version);
        // An empty reference, written to keep the place of this field in the layout.
        PPtr<Object> gameObject;
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        // The flag takes one byte; the alignment pads it so that the type starts on a four-byte
        // boundary. The same holds for m_ActuallyLightmapped below.
        transfer.Align();
        transfer.Transfer(type, "m_Type");
        transfer.Transfer(color, "m_Color");
        transfer.Transfer(intensity, "m_Intensity");
        transfer.Transfer(range, "m_Range");
        transfer.Transfer(spotAngle, "m_SpotAngle");
        // Version 2 data has no cookie size, so the reader has to derive one.
        if (version > 2)
            transfer.Transfer(cookieSize, "m_CookieSize");
        transfer.Transfer(actuallyLightmapped, "m_ActuallyLightmapped");
        transfer.Align();
        transfer.Transfer(indirectIntensity, "m_IndirectIntensity");
    }
};

struct LinearColorSpaceScope
{
    // Makes the colour space query answer 1, linear, until the scope ends; passing null afterwards
    // removes the replacement.
    LinearColorSpaceScope() { SetValidatedColorSpaceQuery([]() { return 1; }); }
    ~LinearColorSpaceScope() { SetValidatedColorSpaceQuery(nullptr); }
};

TEST_F(LightStoredFormTest, OlderVersionsAreConverted)
{
    struct Case { int version; bool linear; bool lightmapped; float cookieSize, intensity; int bakedIndex; };
    // The stored light is the same each time: intensity 0.5 and spot angle 40. Versions 2 and 5
    // double the intensity to 1, version 6 keeps 0.5. In version 2 the cookie size becomes 2 x 40
    // = 80.
    const Case cases[] = {
        { 2, false, true, 80.0f, 1.0f, -1 },     // no cookie size: twice the spot angle
        { 5, false, false, 3.0f, 1.0f, -2 },     // half the intensity was stored
        { 5, true, true, 3.0f, LinearToGammaSpace(1.0f), -1 },
        { 6, false, false, 3.0f, 0.5f, -2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.linear ? " linear" : " gamma"));
        OldLight old;
        old.version = c.version;
        old.actuallyLightmapped = c.lightmapped;
        SerializedFileWriter writer;
        writer.AddValue(1, Light::GetClassIDStatic(), old, "Light");
        // The scope has to be active while ReadBack runs, as the conversion happens during the
        // read. It is on the heap because just one of the cases needs it, and it is deleted before
        // the next case starts.
        LinearColorSpaceScope* linear = c.linear ? new LinearColorSpaceScope() : nullptr;
        Light& read = ReadBack(writer.Build());
        delete linear;
        EXPECT_EQ(kLightSpot, read.GetType());
        EXPECT_FLOAT_EQ(c.cookieSize, read.GetCookieSize());
        EXPECT_FLOAT_EQ(c.intensity, read.GetIntensity());
        EXPECT_EQ(c.bakedIndex, read.GetBakedIndex());
        EXPECT_EQ(0.25f, read.GetBounceIntensity()) << "m_IndirectIntensity is read as m_BounceIntensity";
    }
}

// --- the animation binding

struct RecordingAnimation : public IAnimation
{
    void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override
    {
        registeredClass = classID;
        registeredType = customType;
        registered = binding;
    }
    int registeredClass = 0, registeredType = 0;
    IAnimationBinding* registered = nullptr;
};

TEST_F(LightTest, TheAnimationBindingRegistersOnlyWithTheModuleAndWritesThroughTheLight)
{
    if (GetIAnimation() == nullptr)
    {
        EXPECT_EQ(nullptr, GetLightAnimationBinding()) << "without the module nothing is registered";
    }
    // Removes a binding that may exist from engine start, so that the one examined below is made
    // and registered with the recorder.
    CleanupLightAnimationBindingInterface();
    RecordingAnimation animation;
    IAnimation* previous = GetIAnimation();
    SetIAnimation(&animation);
    InitializeLightAnimationBindingInterface();
    // Restored as soon as the registration is done, because the recorder is a local object and the
    // global pointer must not outlast it.
    SetIAnimation(previous);
    LightPropertyBinding* binding = GetLightAnimationBinding();
    ASSERT_NE(nullptr, binding);
    EXPECT_EQ(108, animation.registeredClass);
    EXPECT_EQ(25, animation.registeredType);
    EXPECT_EQ(binding, animation.registered);

    for (int i = 0; i < LightPropertyBinding::kAttributeCount; ++i)
    {
        const char* path = LightPropertyBinding::kPropertyPaths[i];
        // An attribute is identified by the CRC-32 of its property path, starting from 0.
        // Computing it here with zlib checks the stored hashes against an independent source;
        // changing a path changes its hash.
        EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(path), uInt(strlen(path)))), binding->GetAttributeHash(i)) << path;
    }
    KorviEngine::Animation::GenericBinding generic;
    // The light's type is not among the animated properties, so no binding is generated and the
    // attribute left in generic belongs to no class.
    EXPECT_FALSE(binding->GenerateBinding("m_Type", false, generic));
    EXPECT_EQ(-1, binding->GetClassIDForAttribute(generic.attribute));

    Light& light = MakeLight();
    // Goes through the steps a curve needs: the path becomes a binding, the target is set, and
    // BindValue fills in bound. Its result is the class ID of the value, or -1 when the binding is
    // refused.
    auto bind = [&](const char* path, KorviEngine::Animation::BoundCurve& bound) {
        KorviEngine::Animation::GenericBinding g;
        EXPECT_TRUE(binding->GenerateBinding(path, false, g)) << path;
        bound.targetObject = &light;
        return binding->BindValue(light, g, bound);
    };
    struct Case { const char* path; float value, stored; int32_t classID; };
    // Each row gives the value written and the one read back. Range, intensity and spot angle are
    // clamped as by the light's setters: -2 to 0, 12 to 8, 500 to 179. The switch turns 0.5 into
    // on, which reads as 1, and it has a class ID different from the float fields.
    const Case cases[] = {
        { "m_Range", -2.0f, 0.0f, 100002 },
        { "m_Intensity", 12.0f, 8.0f, 100002 },
        { "m_DrawHalo", 0.5f, 1.0f, 100001 },
        { "m_Color.g", 0.25f, 0.25f, 100002 },
        { "m_Shadows.m_Bias", 50.0f, 50.0f, 100002 },       // shadow fields are not clamped
        { "m_Shadows.m_Strength", -3.0f, -3.0f, 100002 },
        { "m_SpotAngle", 500.0f, 179.0f, 100002 },
    };
    for (const Case& c : cases)
    {
        KorviEngine::Animation::BoundCurve bound;
        EXPECT_EQ(c.classID, bind(c.path, bound)) << c.path;
        binding->SetFloatValue(bound, c.value);
        EXPECT_EQ(c.stored, binding->GetFloatValue(bound)) << c.path;
    }
    EXPECT_TRUE(light.GetDrawHalo());
    KorviEngine::Animation::GenericBinding pptr;
    binding->GenerateBinding("m_Range", true, pptr);
    // The path is a valid one, so the refusal below comes from the flag: a light has no object
    // references to animate through this binding.
    pptr.isPPtrCurve = true;
    KorviEngine::Animation::BoundCurve bound;
    EXPECT_EQ(-1, binding->BindValue(light, pptr, bound));

    CleanupLightAnimationBindingInterface();
    EXPECT_EQ(nullptr, GetLightAnimationBinding());
    // Registers again with the module that was restored above, if there is one, for the tests that
    // follow.
    InitializeLightAnimationBindingInterface();
}
}  // namespace light_tests

namespace light_tests
{
// Writes the seeds of fuzz/LightFuzzer: a few lights' bytes behind the
// reader byte (bit 0 safe reader; little-endian).
// Writes the seeds of fuzz/LightFuzzer: mode byte 0 (streamed) or 1 (safe,
// the class's own tree), then the object's bytes; 0x81 a stored tree first
// (the current version's or an older one's); 0x40 added for a proxy volume.
TEST_F(LightStoredFormTest, DISABLED_WriteFuzzSeeds)
{
    // The target folder comes from the environment; without it the test stops here and writes
    // nothing. The DISABLED_ prefix keeps googletest from running it unless disabled tests are
    // asked for.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    const auto write = [&](const std::string& name, uint8_t mode, const TypeTree* tree, const dynamic_array<uint8_t>& bytes) {
        FILE* file = fopen((std::string(folder) + "/" + name).c_str(), "wb");
        // Inside the lambda a failed assertion returns from the lambda alone: the test is marked
        // as failed, but the remaining seeds are still attempted.
        ASSERT_NE(nullptr, file);
        fwrite(&mode, 1, 1, file);
        if (tree != nullptr)
        {
            // The tree goes between the mode byte and the object's bytes, since a reader must know
            // the layout before it can take in the data.
            dynamic_array<uint8_t> blob(kMemTempAlloc);
            tree->BlobWrite(blob, false);
            fwrite(blob.data(), 1, blob.size(), file);
        }
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    };
    // The three versions of the conversion test, so the seeds start the fuzzer in each of those
    // older layouts.
    for (int version : { 2, 5, 6 })
    {
        OldLight old;
        old.version = version;
        TypeTree tree(kMemTempAlloc);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        // Bytes and tree are produced from the same value, so the stored layout describes exactly
        // the data that follows it.
        WriteValueAndTree(old, "Light", 0, bytes, tree);
        write("light-v" + std::to_string(version) + "-tree", 0x81, &tree, bytes);
    }
    {
        Light& light = MakeLoose();
        light.SetType(kLightPoint);
        TypeTree tree(kMemTempAlloc);
        // This transfer records the fields' names and types in tree; the data itself comes from
        // Bytes.
        ProxyTransfer proxy(tree, 0, nullptr, 0);
        light.VirtualRedirectTransfer(proxy);
        write("light-v7-tree", 0x81, &tree, Bytes(light));
    }
    {
        LightProbeProxyVolume* volume = static_cast<LightProbeProxyVolume*>(
            Object::Produce(LightProbeProxyVolume::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(volume);
        volume->Reset();
        // Custom box and resolution modes are chosen so that the size and cell counts set below
        // are the ones in use. The counts 8, 4 and 16 stay within the limit of 32 per axis.
        volume->SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
        volume->SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
        volume->SetCustomResolution(8, 4, 16);
        volume->SetBoundingBoxSize(Vector3f(3, 2, 5));
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        volume->VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
        TypeTree tree(kMemTempAlloc);
        ProxyTransfer proxy(tree, 0, nullptr, 0);
        volume->VirtualRedirectTransfer(proxy);
        // The same bytes are stored three times and the mode byte alone selects the reader: 0x40
        // streamed, 0x41 safe, and 0xC1, which is 0x40 together with 0x81, safe with the tree in
        // front.
        write("volume-streamed", 0x40, nullptr, bytes);
        write("volume-safe", 0x41, nullptr, bytes);
        write("volume-tree", 0xC1, &tree, bytes);
    }
    const LightType types[4] = { kLightSpot, kLightDirectional, kLightPoint, kLightArea };
    for (int i = 0; i < 4; ++i)
    {
        Light& light = MakeLoose();
        light.SetType(types[i]);
        light.SetIntensity(0.5f + float(i));
        // The index modulo 3 runs through the shadow types 0, 1, 2 and back to 0, while the
        // intensity goes from 0.5 to 3.5 in steps of 1.
        light.SetShadowType(ShadowType(i % 3));
        const dynamic_array<uint8_t> bytes = Bytes(light);
        // Two files per light, such as light0-streamed and light0-safe, which differ in their
        // first byte only.
        for (uint8_t mode = 0; mode < 2; ++mode)
        {
            const std::string path = std::string(folder) + "/light" + std::to_string(i) + (mode ? "-safe" : "-streamed");
            FILE* file = fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, file);
            fwrite(&mode, 1, 1, file);
            fwrite(bytes.data(), 1, bytes.size(), file);
            fclose(file);
        }
    }
}
}  // namespace light_tests
