// Light culling, shadow-caster culling and per-object light lists: the
// fade of lights just outside the view, the main-light rule, records of
// lights in odd places (behind the far plane, behind the camera, baked and
// beyond the shadow distance), the caster volume, the caster rules, the
// shadow sphere and fade values, and the per-node light lists with their
// masks, lightmap rule, render-mode order and the deferred paths.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Camera/PerObjectLightCulling.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/Renderer.h"
#include "Testing/LogCapture.h"

namespace light_culling_tests
{
// Lights here are real GameObjects that the light manager knows about, so a cull finds them by
// itself and tests only read back the ActiveLights records. A test either culls against the single
// plane of CullWithPlane, where distances are easy to work out by hand, or through a camera when
// screen rectangles and the far plane matter. Since a cull takes in whatever lights exist at that
// moment, tests that loop over cases destroy their lights before the next one.
class LightCullingTest : public RenderLoopTestBase
{
protected:
    void SetUp() override
    {
        RenderLoopTestBase::SetUp();
        // The message table is torn down and built again for each test. The order matters:
        // identifiers first, then the transform handlers of Camera and Light, and
        // InitializeMessageHandlers last, once the registrations are in. Without the Light
        // handler, MoveTo and Aim would send a message that Light::TransformChanged never
        // receives.
        GameObject::CleanupMessageHandlers();
        GameObject::InitializeMessageIdentifiers();
        GameObject::RegisterMessageHandler(Camera::GetClassIDStatic(), kTransformChanged, &Camera::TransformChanged, kMessageParameterInt);
        GameObject::RegisterMessageHandler(Light::GetClassIDStatic(), kTransformChanged, &Light::TransformChanged, kMessageParameterInt);
        RegisterCameraMessageRecorder();
        Renderer::InitializeClass();
        GameObject::InitializeMessageHandlers();
        ASSERT_NE(nullptr, GetLightManager());
        // A light left over from another test would join each cull here and upset the exact record
        // counts, so the fixture stops at once instead of failing later in a confusing place.
        ASSERT_EQ(0u, GetLightManager()->GetAllLights().size_slow()) << "a test before left lights";
    }
    // Type and range are set before the move, so the transform message reaches a light that is
    // already configured. The object is noted in m_Objects, and Destroy has to take it out again.
    Light& MakeLight(LightType type, const Vector3f& position, float range = 10.0f)
    {
        GameObject& gameObject = CreateGameObject("Light", "Transform", "Light", nullptr);
        m_Objects.push_back(&gameObject);
        Light& light = *gameObject.QueryComponent<Light>();
        light.SetType(type);
        light.SetRange(range);
        MoveTo(light, position);
        return light;
    }
    void Destroy(Light& light)
    {
        GameObject* gameObject = light.GetGameObjectPtr();
        // The pointer leaves m_Objects before the object dies, so the list never holds a dangling
        // entry.
        m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), gameObject), m_Objects.end());
        DestroyObjectHighLevel(gameObject);
    }
    using RenderLoopTestBase::Destroy;
    static void MoveTo(Light& light, const Vector3f& position)
    {
        Transform& transform = light.GetGameObject().GetComponentTransform();
        transform.SetPosition(position);
        // Setting the position alone does not notify the components; this call delivers the change
        // to Light::TransformChanged.
        transform.SendTransformChangedToModifiedTransforms();
    }
    static void Aim(Light& light, const Vector3f& forward)
    {
        Transform& transform = light.GetGameObject().GetComponentTransform();
        Matrix3x3f rotation;
        // A look rotation is undefined when forward and up are parallel, so a nearly vertical
        // forward uses the x axis as up instead. The 0.9 limit is compared with the raw y
        // component, so forward should have unit length.
        LookRotationToMatrix(forward, std::fabs(forward.y) > 0.9f ? Vector3f(1, 0, 0) : Vector3f(0, 1, 0), &rotation);
        Quaternionf q;
        MatrixToQuaternion(rotation, q);
        transform.SetRotation(q);
        transform.SendTransformChangedToModifiedTransforms();
    }
    // Culls with one plane (x >= 0 inside) and no camera.
    static void CullWithPlane(CullResults& results)
    {
        // The parameters live inside the results, so the cull reads its input from the same object
        // it fills. Use a fresh CullResults for each call.
        SceneCullingParameters& parameters = results.sceneCullParameters;
        // With normal (1, 0, 0) and distance 0, the signed distance of a point is simply its x, so
        // a light at x = -15 lies exactly 15 outside.
        const Plane inside(Vector3f(1, 0, 0), 0.0f);
        SetCullingPlanes(parameters, &inside, 1);
        CullAllVisibleLights(parameters, results);
    }
    // A camera at the origin looking along +z with the given far plane, culled with lights.
    Camera& MakeViewCamera(float farPlane)
    {
        Camera& camera = MakeCamera();
        camera.SetNear(0.3f);
        camera.SetFar(farPlane);
        camera.SetFov(60.0f);
        return camera;
    }
    // Matches by address, so it tells apart two lights with equal settings. Returns null for a
    // light without a record; the pointer goes into active.lights and is valid only while those
    // results live unchanged.
    static const ActiveLight* Find(const ActiveLights& active, const Light& light)
    {
        for (const ActiveLight& record : active.lights)
            if (record.light == &light)
                return &record;
        return nullptr;
    }
};

TEST_F(LightCullingTest, LightsJustOutsideTheViewFadeInOverTwiceTheirRange)
{
    struct Case { float outside; bool listed, onScreen; float visibility; };
    // With range 10 the fade is (2 * 10 - outside) / 10: 15 gives 0.5, 17.5 gives 0.25, and at 20
    // it reaches 0 and the light is dropped. At 9 the sphere still reaches x = 1, inside the
    // plane, so the light is visible at full strength.
    const Case cases[] = { { 15.0f, true, false, 0.5f }, { 20.0f, false, false, 0.0f }, { 9.0f, true, true, 1.0f }, { 17.5f, true, false, 0.25f } };
    for (const Case& c : cases)
    {
        Light& light = MakeLight(kLightPoint, Vector3f(-c.outside, 0, 5), 10.0f);
        CullResults results;
        CullWithPlane(results);
        const ActiveLights& active = results.activeLights;
        const ActiveLight* record = Find(active, light);
        SCOPED_TRACE(c.outside);
        // Being absent is an expected result for the case at 20, so the record is looked into only
        // when it exists.
        ASSERT_EQ(c.listed, record != nullptr);
        if (record != nullptr)
        {
            EXPECT_EQ(c.onScreen, record->isOnScreen);
            EXPECT_EQ(!c.onScreen, record->isOffScreen);
            EXPECT_NEAR(c.visibility, record->fadeFactor, 1e-5f);
            EXPECT_EQ(c.onScreen ? 1 : 0, active.numLights[ActiveLights::kOnScreenPoint]);
            EXPECT_EQ(c.onScreen ? 0 : 1, active.numLights[ActiveLights::kOffScreenPoint]);
            EXPECT_EQ(Vector4f(-c.outside, 0, 5, 10.0f), record->positionRange);
        }
        // The counts above expect exactly one light, so this one must be gone before the next
        // case.
        Destroy(light);
    }
}

TEST_F(LightCullingTest, TheMainLightIsTheBrightestWithShadowsWeighingSixteenTimes)
{
    // The field main is 0 when light a should win and 1 when light b should.
    struct Case { const char* what; float intensityA, intensityB; ShadowType shadowsA; int renderModeB; int main; };
    // In the shadow case, if halving the intensity halves the luminance, a scores 0.5 * 16 = 8
    // against 1 for b. In the last case b scores -1 for its render mode, so even a at intensity
    // 0.1 beats it.
    const Case cases[] = {
        { "equal: the first in the list", 1.0f, 1.0f, kShadowNone, kLightRenderModeAuto, 0 },
        { "brighter second", 0.5f, 1.0f, kShadowNone, kLightRenderModeAuto, 1 },
        { "half as bright with shadows", 0.5f, 1.0f, kShadowHard, kLightRenderModeAuto, 0 },
        { "render mode 2 is never main", 0.1f, 1.0f, kShadowNone, kLightRenderModeForceVertex, 0 },
    };
    for (const Case& c : cases)
    {
        // Light a is created first, and the tie case relies on that: with equal scores the earlier
        // light in the list stays the main one.
        Light& a = MakeLight(kLightDirectional, Vector3f(0, 0, 0));
        a.SetIntensity(c.intensityA);
        a.SetShadowType(c.shadowsA);
        Light& b = MakeLight(kLightDirectional, Vector3f(0, 0, 0));
        b.SetIntensity(c.intensityB);
        b.SetRenderMode(c.renderModeB);
        CullResults results;
        CullWithPlane(results);
        const ActiveLights& active = results.activeLights;
        ASSERT_EQ(2u, active.lights.size()) << c.what;
        EXPECT_TRUE(active.hasMainLight) << c.what;
        // The main light is moved to the front of the records, so index 0 is checked instead of
        // searching. When b wins, a has to follow it.
        EXPECT_EQ(c.main == 0 ? &a : &b, active.lights[0].light) << c.what;
        EXPECT_EQ(c.shadowsA != kShadowNone, active.anyDirectionalLightHasShadows) << c.what;
        EXPECT_EQ(2, active.GetDirectionalCount()) << c.what;
        // A directional light has no bounds to project, so its rectangle covers the whole
        // viewport, also for the one that is not main.
        EXPECT_EQ(Rectf(0, 0, 1, 1), active.lights[1].screenRect) << c.what;
        EXPECT_EQ(c.main == 0 ? &a : &b, FindBrightestDirectionalLight(true)) << c.what;
        Destroy(a);
        Destroy(b);
    }
    // The lights of the last case are destroyed by now, so this cull sees an empty scene and must
    // report no main light and no records.
    CullResults results;
    CullWithPlane(results);
    EXPECT_FALSE(results.activeLights.hasMainLight) << "no lights";
    EXPECT_TRUE(results.activeLights.lights.empty());
    EXPECT_EQ(nullptr, FindBrightestDirectionalLight(false));
}

TEST_F(LightCullingTest, LightsInOddPlacesGetTheirRecordsThroughACameraCull)
{
    // The far plane at 50 is what the first light below is placed against.
    Camera& camera = MakeViewCamera(50.0f);
    // Wide spot lights: their spheres reach into the view whatever the cone does.
    Light& beyondFar = MakeLight(kLightSpot, Vector3f(0, 0, 62), 10.0f);
    // The sphere of this light spans z 52 to 72, so it starts 2 units past the far plane.
    beyondFar.SetSpotAngle(120.0f);
    Aim(beyondFar, Vector3f(0, 0, 1));
    // The sphere reaches from z = -12 to z = 8 and so enters the view, but the cone points to -z
    // and lights only what is behind the camera. That combination passes the sphere test and then
    // yields an empty screen rectangle.
    Light& behindCamera = MakeLight(kLightSpot, Vector3f(0, 0, -2), 10.0f);
    behindCamera.SetSpotAngle(120.0f);
    Aim(behindCamera, Vector3f(0, 0, -1));
    Light& lamp = MakeLight(kLightPoint, Vector3f(0, 0, 10), 2.0f);
    Light& unsupported = MakeLight(kLightPoint, Vector3f(0, 0, 10), 2.0f);
    // The data is unshared before it is written, so the odd type stays with this light and does
    // not leak into another one using the same data.
    unsupported.UnshareLightData();
    unsupported.GetWritableLightData().m_Type = 7;

    // The capture has to exist before the cull, because the message is logged while the lights are
    // being sorted into lists.
    LogCapture log;
    CullResults results;
    camera.Cull(results);
    ASSERT_TRUE(results.isValid);
    const ActiveLights& active = results.activeLights;
    EXPECT_NE(std::string::npos, log.Text().find("Unsupported light type")) << log.Text();
    EXPECT_EQ(nullptr, Find(active, unsupported));

    const ActiveLight* far = Find(active, beyondFar);
    ASSERT_NE(nullptr, far) << "a spot light wholly behind the far plane still gets a record";
    // Not being on screen does not mean sitting in an off-screen group: this record still comes
    // first in the order checked below, among the on-screen spots, with an empty rectangle.
    EXPECT_FALSE(far->isOnScreen);
    EXPECT_EQ(Rectf(0, 0, 0, 0), far->screenRect);
    EXPECT_TRUE(far->intersectsFar);

    const ActiveLight* behind = Find(active, behindCamera);
    ASSERT_NE(nullptr, behind);
    EXPECT_EQ(1, active.numLights[ActiveLights::kOffScreenSpot]) << "an empty rectangle joins the off-screen lights";
    EXPECT_FALSE(behind->isOnScreen);
    // The fade stays at 1 because the sphere itself touches the view; only lights whose sphere
    // lies outside the planes are faded by distance.
    EXPECT_EQ(1.0f, behind->fadeFactor);

    const ActiveLight* inView = Find(active, lamp);
    ASSERT_NE(nullptr, inView);
    EXPECT_TRUE(inView->isOnScreen);
    EXPECT_GT(inView->screenRect.width, 0.0f);
    EXPECT_GT(inView->screenRect.height, 0.0f);
    // The lamp sits on the camera axis, so its rectangle must be symmetric around 0.5, whatever
    // its width turns out to be.
    EXPECT_NEAR(0.5f, inView->screenRect.x + inView->screenRect.width * 0.5f, 1e-3f) << "centred on screen";
    // The second argument is the half size, so a range of 2 gives a box from -2 to 2 around the
    // light.
    EXPECT_EQ(AABB(Vector3f(0, 0, 10), Vector3f(2, 2, 2)), inView->bounds);
    // The order of kinds: on-screen spot, on-screen point, off-screen spot.
    ASSERT_EQ(3u, active.lights.size());
    // Creation order was beyondFar, behindCamera, lamp, so this checks that records are grouped by
    // kind and not kept in the order the lights were made.
    EXPECT_EQ(&beyondFar, active.lights[0].light);
    EXPECT_EQ(&lamp, active.lights[1].light);
    EXPECT_EQ(&behindCamera, active.lights[2].light);
}

TEST_F(LightCullingTest, ABakedLightBeyondTheShadowDistanceIsNotOnScreen)
{
    Camera& camera = MakeViewCamera(10000.0f);
    // A first cull without lights is done just to read the shadow distance in force, so the test
    // does not depend on a fixed setting. The far plane is set very far out to leave room for
    // lights placed beyond that distance.
    CullResults probe;
    camera.Cull(probe);
    ASSERT_NE(nullptr, probe.shadowCullData);
    const float shadowDistance = probe.shadowCullData->shadowDistance;
    // With range 2 at 20 past the shadow distance, even the nearest point of the sphere is 18
    // beyond it.
    Light& mixed = MakeLight(kLightPoint, Vector3f(0, 0, shadowDistance + 20.0f), 2.0f);
    // Both steps are needed for mode 1: the light must count as baked, which the index provides,
    // and its lightmapping must be the realtime one.
    mixed.SetBakedIndex(3);
    mixed.UnshareLightData();
    mixed.GetWritableLightData().m_Lightmapping = kLightmappingRealtimeOnly;
    // The control light has the same place and range but is not baked, so any difference between
    // the two records comes from baking alone.
    Light& plain = MakeLight(kLightPoint, Vector3f(0, 0, shadowDistance + 20.0f), 2.0f);
    CullResults results;
    camera.Cull(results);
    const ActiveLight* baked = Find(results.activeLights, mixed);
    ASSERT_NE(nullptr, baked);
    // Mode 1 keeps the light in the records, but past the shadow distance it is neither on screen
    // nor given a rectangle.
    EXPECT_EQ(1, baked->lightmapModeForRender);
    EXPECT_FALSE(baked->hasShadowsInView);
    EXPECT_FALSE(baked->isOnScreen);
    EXPECT_EQ(Rectf(0, 0, 0, 0), baked->screenRect);
    const ActiveLight* realtime = Find(results.activeLights, plain);
    ASSERT_NE(nullptr, realtime);
    EXPECT_TRUE(realtime->isOnScreen);
    // Wholly baked lights never take part.
    mixed.UnshareLightData();
    // This turns mode 1 into mode 2, which the active check rejects before any sphere test, so the
    // light has no record at all.
    mixed.GetWritableLightData().m_Lightmapping = kLightmappingBakedOnly;
    CullResults again;
    camera.Cull(again);
    EXPECT_EQ(nullptr, Find(again.activeLights, mixed));
}

// --- shadow casters

TEST(ShadowCulling, TheShadowSphereOffsetFollowsTheFieldOfView)
{
    struct Case { bool orthographic; float fov, offset; };
    // The perspective values lie on 0.4 * (1 - fov / 180): 90 degrees gives 0.2 and 0 gives 0.4.
    // At 180 and above the offset stays at 0 instead of going negative, and an orthographic camera
    // gets 0.4 whatever its angle.
    const Case cases[] = { { true, 60.0f, 0.4f }, { false, 180.0f, 0.0f }, { false, 200.0f, 0.0f }, { false, 90.0f, 0.2f }, { false, 0.0f, 0.4f } };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.offset, CalculateShadowSphereOffset(c.orthographic, c.fov)) << c.orthographic << " " << c.fov;
}

TEST(ShadowCulling, ALightJustOutsideAPlaneCountsAsInsideIt)
{
    // The unit cube as a frustum of six inward planes.
    Plane planes[6] = { Plane(Vector3f(1, 0, 0), 1), Plane(Vector3f(-1, 0, 0), 1), Plane(Vector3f(0, 1, 0), 1),
                        Plane(Vector3f(0, -1, 0), 1), Plane(Vector3f(0, 0, 1), 1), Plane(Vector3f(0, 0, -1), 1) };
    struct Case { float x; int planes; };
    // Inside: all six planes face the light. 0.005 outside the left plane: still
    // inside (the plane moves to contain it). 0.5 outside: the left plane does not face it.
    const Case cases[] = { { 0.0f, 6 }, { -1.005f, 6 }, { -1.5f, 5 } };
    // The light's distance to the left plane is 1 + x: 1 at the centre, -0.005 in the second case
    // and -0.5 in the third. Only the last is far enough out for the plane to count as facing
    // away.
    for (const Case& c : cases)
    {
        ShadowCasterCull cull;
        const Vector3f light(c.x, 0, 0);
        CalculateShadowCasterCull(true, planes, Matrix4x4f::identity, Vector3f(0, 0, 0), 1.0f, 1.0f, kLightPoint, light, cull, nullptr);
        EXPECT_LE(cull.count, ShadowCasterCull::kMaxPlanes);
        SCOPED_TRACE(c.x);
        if (c.planes == 6)
        {
            ASSERT_GE(cull.count, 6);
            // For the light at -1.005 the original left plane would give -0.005 and fail here, so
            // this shows that the plane was really moved and not just kept.
            EXPECT_GE(cull.planes[0].GetDistanceToPoint(light), -1e-6f) << "the light lies inside every caster plane";
        }
        else
        {
            // Planes facing away are left out, so the first slot holds some other plane. The edges
            // between kept and dropped planes then add their own, which pushes the count above the
            // five that remain.
            EXPECT_NE(Vector3f(1, 0, 0), cull.planes[0].normal) << "the left plane faces away from the light";
            EXPECT_GT(cull.count, 5) << "silhouette edges add planes";
        }
    }
    // A directional light straight down: the planes facing it and the silhouette edges.
    ShadowCasterCull down;
    // The four side planes are parallel to the light direction, with a dot product of 0, and do
    // not count as facing it. One facing plane and its four edges make 5.
    CalculateShadowCasterCull(true, planes, Matrix4x4f::identity, Vector3f(0, 0, 0), 1.0f, 1.0f, kLightDirectional, Vector3f(0, -1, 0), down, nullptr);
    EXPECT_EQ(5, down.count) << "the one plane facing the light and the four silhouette edges around it";
}

class ShadowCasterRulesTest : public RendererTestBase
{
};

TEST_F(ShadowCasterRulesTest, CastersCastShadowsAndBakedLightsSkipLightmappedOnes)
{
    ShadowCullData data;
    SceneCullingParameters parameters;
    SetupShadowCullDataFromParameters(parameters, data);
    // A lightmap index of -1 means not lightmapped. The two lightmapped cases differ only in the
    // light's mode, which shows that the lightmap alone does not exclude a caster.
    struct Case { const char* what; int castingMode; int lightmapIndex; int lightMode; int layer; uint32_t lightMask; bool caster; };
    const Case cases[] = {
        { "casting mode 0", 0, -1, 0, 0, ~0u, false },
        { "casting mode 1", 1, -1, 0, 0, ~0u, true },
        { "lightmapped, mode-1 light", 1, 2, 1, 0, ~0u, false },
        { "lightmapped, realtime light", 1, 2, 0, 0, ~0u, true },
        { "layer outside the light's mask", 1, -1, 0, 5, ~(1u << 5), false },
    };
    for (const Case& c : cases)
    {
        TestRenderer& renderer = MakeRenderer(Vector3f(0, 0, 0), c.layer);
        renderer.GetFlags().SetShadowCastingMode(c.castingMode);
        renderer.SetLightmapIndexInt(c.lightmapIndex, kStaticLightmap);
        ActiveLight light;
        light.lightType = kLightDirectional;
        light.lightmapModeForRender = c.lightMode;
        light.cullingMask = c.lightMask;
        ShadowCasterFilterData filter;
        // The filter is built from the light after its mode and mask are set, and is made anew for
        // each case, since both decide the outcome.
        InitShadowCasterFilter(light, data, true, filter);
        SceneNode node;
        node.renderer = &renderer;
        node.layer = c.layer;
        EXPECT_EQ(c.caster, IsShadowCaster(filter, node, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)))) << c.what;
        Destroy(renderer);
    }
}

TEST(ShadowCulling, OneCascadeWithoutSpheresKeepsEveryCaster)
{
    ShadowCullData data;
    SceneCullingParameters parameters;
    SetupShadowCullDataFromParameters(parameters, data);
    // The boxes lie at the origin, 100 units to the side and a million units along the light
    // direction, so culling by distance or by side would lose at least one of them.
    const AABB bounds[3] = { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(100, 0, 0), Vector3f(1, 1, 1)),
                             AABB(Vector3f(0, -1e6f, 0), Vector3f(1, 1, 1)) };
    uint8_t cascades[3] = { 0, 0, 0 };
    ShadowCascadeInfo info;
    // One default cascade is passed, and the bits start at 0, so a result of 1 means the call
    // itself set the bit of cascade 0.
    CullDirectionalCascades(bounds, cascades, 3, &info, 1, Matrix4x4f::identity, Vector3f(0, -1, 0), data, 0);
    for (uint8_t bits : cascades)
        EXPECT_EQ(1, bits);
}

TEST_F(LightCullingTest, TheShadowFadeRunsOverTheLastFifthOfTheShadowDistance)
{
    Camera& camera = MakeViewCamera(200.0f);
    Vector4f fade;
    // The scale is 0.1, one over 10, which is a fifth of 50. Together z and w give distance * 0.1
    // - 3, which is 0 at distance 30 and 1 at distance 40.
    CalculateLightShadowFade(camera, 0.75f, 50.0f, 40.0f, fade);
    EXPECT_FLOAT_EQ(0.25f, fade.x);
    EXPECT_FLOAT_EQ(4.0f, fade.y);
    EXPECT_FLOAT_EQ(0.1f, fade.z);
    EXPECT_FLOAT_EQ(-(40.0f - 10.0f) * 0.1f, fade.w);
    // With a last distance of 0 the scale is 0 and the offset 1, so the fade term is 1 at any
    // distance, the value the first call only reaches at its end.
    CalculateLightShadowFade(camera, 1.0f, 50.0f, 0.0f, fade);
    EXPECT_TRUE(std::isinf(fade.y));
    EXPECT_EQ(0.0f, fade.z);
    EXPECT_EQ(1.0f, fade.w);

    ShadowJobData job;
    job.hasShadowSphere = true;
    job.shadowSphereCenter = Vector3f(0, 0, 10);
    // The sphere covers z 5 to 15 on its axis. The first box is well inside; the second has its
    // centre outside at 16 but reaches down to 14.5 and must count; the third starts at 19.
    // Testing centres only would lose the second.
    job.shadowSphereRadius = 5.0f;
    EXPECT_TRUE(IsObjectWithinShadowRange(job, AABB(Vector3f(0, 0, 14), Vector3f(0.1f, 0.1f, 0.1f))));
    EXPECT_TRUE(IsObjectWithinShadowRange(job, AABB(Vector3f(0, 0, 16), Vector3f(1.5f, 1.5f, 1.5f))));
    EXPECT_FALSE(IsObjectWithinShadowRange(job, AABB(Vector3f(0, 0, 20), Vector3f(1, 1, 1))));
}

// --- per-object lights

class PerObjectLightsTest : public LightCullingTest
{
protected:
    // The world matrix, local box and world box must describe the same unit cube, because culling
    // tests a light against both the world box and the transformed local box.
    static RenderNodeQueue::Node MakeNode(const Vector3f& position, int layer = 0)
    {
        RenderNodeQueue::Node node;
        node.layer = layer;
        node.sharedData.transformInfo.worldMatrix.SetTranslate(position);
        node.sharedData.transformInfo.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
        node.sharedData.transformInfo.worldAABB = AABB(position, Vector3f(0.5f, 0.5f, 0.5f));
        return node;
    }
    // Builds a record by hand, with no Light behind it, so position, range, positionRange and
    // bounds have to be kept in step here. The caller must append records in the order of kinds
    // and raise numLights to match.
    static ActiveLight MakeActive(int type, const Vector3f& position, float luminance, int renderMode = kLightRenderModeAuto)
    {
        ActiveLight light;
        light.lightType = type;
        light.position = position;
        light.range = 10.0f;
        light.positionRange = Vector4f(position, 10.0f);
        light.luminance = luminance;
        light.renderMode = renderMode;
        light.bounds = AABB(position, Vector3f(10, 10, 10));
        return light;
    }
    // Keeps the order of the list, best light first, and drops the importance. The numbers are
    // indices into active.lights.
    static std::vector<int> ListOf(const PerObjectLightCullingOutput& output, uint32_t node)
    {
        uint32_t count = 0;
        const CulledLight* lights = output.GetLights(node, count);
        std::vector<int> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(lights[i].lightIndex);
        return out;
    }
};

TEST_F(PerObjectLightsTest, ListsHoldTheLightsOfTheNodesLayerAndLightmapBestFirst)
{
    RenderNodeQueue queue(kMemTempAlloc);
    queue.AddNode(MakeNode(Vector3f(0, 0, 0)));
    queue.AddNode(MakeNode(Vector3f(0, 0, 0), 5));
    RenderNodeQueue::Node lightmapped = MakeNode(Vector3f(0, 0, 0));
    // Any index from 0 up marks the node as lightmapped, so 0 is enough here.
    lightmapped.sharedData.lightmapIndex[kStaticLightmap] = 0;
    queue.AddNode(lightmapped);
    queue.AddNode(MakeNode(Vector3f(100, 0, 0)));

    ActiveLights active;
    ActiveLight sun = MakeActive(kLightDirectional, Vector3f(0, 0, 0), 50.0f);
    sun.cullingMask = ~(1u << 5);
    active.lights.push_back(sun);
    // The counts tell which kind each record is, so they must follow the order of the pushes: one
    // directional, one on-screen point, one off-screen point.
    active.numLights[ActiveLights::kDirectional] = 1;
    active.hasMainLight = true;
    ActiveLight forced = MakeActive(kLightPoint, Vector3f(1, 0, 0), 0.1f, kLightRenderModeForcePixel);
    forced.lightmapModeForRender = 1;
    active.lights.push_back(forced);
    active.numLights[ActiveLights::kOnScreenPoint] = 1;
    ActiveLight fading = MakeActive(kLightPoint, Vector3f(2, 0, 0), 1.0f);
    active.lights.push_back(fading);
    active.numLights[ActiveLights::kOffScreenPoint] = 1;

    PerObjectLightCullingOutput output;
    CullAllPerObjectLights(1, queue, active, output);
    // The lists are written by jobs, so the fence must be synced before anything in the output is
    // read.
    SyncFence(output.fence);
    // There is one offset more than there are nodes; the extra one closes the last list, so 4
    // nodes give 5.
    ASSERT_EQ(5u, output.offsets.size());
    EXPECT_EQ((std::vector<int>{ 1, 0, 2 }), ListOf(output, 0)) << "render mode 1 with luminance 0.1 before mode 0 with 50";
    EXPECT_EQ((std::vector<int>{ 1, 2 }), ListOf(output, 1)) << "the light whose mask leaves out layer 5 is missing";
    EXPECT_EQ((std::vector<int>{ 0, 2 }), ListOf(output, 2)) << "no mode-1 light on a lightmapped node";
    EXPECT_EQ((std::vector<int>{ 0 }), ListOf(output, 3)) << "directional lights never fail the bounds tests";
    // The top flag in a node's offset says that its list holds an off-screen light. Node 0 has
    // light 2, while node 3 has only the directional light.
    EXPECT_NE(0u, output.offsets[0] & kPerObjectLightsOffScreenBit);
    EXPECT_EQ(0u, output.offsets[3] & kPerObjectLightsOffScreenBit);
    // The last offset is the total number of entries: 3 + 2 + 2 + 1 = 8.
    EXPECT_EQ(8u, output.offsets[4]);
}

TEST_F(PerObjectLightsTest, DeferredPathsLightOnlyTransparentNodesAndShadersWithoutThePath)
{
    // The legacy deferred path (2): its passes are the pre-pass ones.
    Shader* deferred = MakeFakeShader(FakeShaderWithLightModes("Test/PrePass", { Prismel::kLightModePrepassBase, Prismel::kLightModePrepassFinal }));
    Shader* forward = MakeFakeShader(FakeShaderWithLightModes("Test/Forward", { Prismel::kLightModeForwardBase }));
    SharedMaterialData* deferredMaterial = Acquire(*MakeMaterial(deferred));
    SharedMaterialData* forwardMaterial = Acquire(*MakeMaterial(forward));
    struct Case { const char* what; SharedMaterialData* material; int queue; bool listed; };
    // Queue 3000 makes the node transparent, while -1 leaves it opaque. The first two cases share
    // a material, so only the queue differs between them.
    const Case cases[] = {
        { "opaque with a pass for the path", deferredMaterial, -1, false },
        { "transparent with a pass for the path", deferredMaterial, 3000, true },
        { "opaque without a pass for the path", forwardMaterial, -1, true },
    };
    ActiveLights active;
    active.lights.push_back(MakeActive(kLightDirectional, Vector3f(0, 0, 0), 1.0f));
    active.numLights[ActiveLights::kDirectional] = 1;
    for (const Case& c : cases)
    {
        RenderNodeQueue queue(kMemTempAlloc);
        RenderNodeQueue::Node node = MakeNode(Vector3f(0, 0, 0));
        RenderNodeMaterialInfo info = { c.material, c.queue };
        node.materials = &info;
        node.materialCount = 1;
        queue.AddNode(node);
        for (int path : { 1, 2 })
        {
            PerObjectLightCullingOutput output;
            CullAllPerObjectLights(path, queue, active, output);
            SyncFence(output.fence);
            // Path 1 lists the light in each case, which shows that an empty list on path 2 comes
            // from the path and not from the light or the node.
            EXPECT_EQ(path == 1 || c.listed ? 1u : 0u, ListOf(output, 0).size()) << c.what << " path " << path;
        }
        // The node points at info, a local declared after the queue and so destroyed before it.
        // Clearing the pointer keeps the queue from holding a dangling one when it is destroyed.
        queue.GetNode(0).materials = nullptr;
        queue.GetNode(0).materialCount = 0;
    }
}

TEST_F(PerObjectLightsTest, TheForwardPathPassesOverNodesWhosePassesReadNoLights)
{
    Shader* unlit = MakeFakeShader(FakeShaderWithLightModes("Test/Unlit", { Prismel::kLightModeAlways, Prismel::kLightModeShadowCaster }));
    Shader* lit = MakeFakeShader(FakeShaderWithLightModes("Test/Lit", { Prismel::kLightModeAlways, Prismel::kLightModeForwardBase }));
    Shader* vertex = MakeFakeShader(FakeShaderWithLightModes("Test/Vertex", { Prismel::kLightModeVertex }));
    SharedMaterialData* unlitMaterial = Acquire(*MakeMaterial(unlit));
    SharedMaterialData* litMaterial = Acquire(*MakeMaterial(lit));
    SharedMaterialData* vertexMaterial = Acquire(*MakeMaterial(vertex));
    // A node is passed over only when none of its materials needs lights, so one lit material or
    // one lit pass is enough to keep its list.
    struct Case { const char* what; std::vector<SharedMaterialData*> materials; bool skippedInForward; };
    const Case cases[] = {
        { "only unlit passes", { unlitMaterial }, true },
        { "an unlit pass beside a forward base pass", { litMaterial }, false },
        { "a vertex-lit shader (no forward sub-shader)", { vertexMaterial }, false },
        { "an unlit and a lit material", { unlitMaterial, litMaterial }, false },
    };
    ActiveLights active;
    active.lights.push_back(MakeActive(kLightDirectional, Vector3f(0, 0, 0), 1.0f));
    active.numLights[ActiveLights::kDirectional] = 1;
    for (const Case& c : cases)
    {
        std::vector<RenderNodeMaterialInfo> infos;
        for (SharedMaterialData* material : c.materials)
            infos.push_back({ material, -1 });
        RenderNodeQueue queue(kMemTempAlloc);
        RenderNodeQueue::Node node = MakeNode(Vector3f(0, 0, 0));
        node.materials = infos.data();
        node.materialCount = int(infos.size());
        queue.AddNode(node);
        // A second node without materials follows, to show that passing over the first one does
        // not shift or swallow the next list.
        queue.AddNode(MakeNode(Vector3f(0, 0, 0)));
        for (int path : { 0, 1 })
        {
            PerObjectLightCullingOutput output;
            CullAllPerObjectLights(path, queue, active, output);
            SyncFence(output.fence);
            const bool skipped = path == 1 && c.skippedInForward;
            // An empty list alone could also mean that no light reached the node, so the skipped
            // mark is checked separately. Path 0 must never set it.
            EXPECT_EQ(skipped, output.WasSkipped(0)) << c.what << " path " << path;
            EXPECT_EQ(skipped ? 0u : 1u, ListOf(output, 0).size()) << c.what << " path " << path;
            // The next node's list starts where it should.
            EXPECT_EQ((std::vector<int>{ 0 }), ListOf(output, 1)) << c.what << " path " << path;
            EXPECT_FALSE(output.WasSkipped(1));
        }
        // The array belongs to infos, not to the queue, so the node gives it up before the queue
        // is destroyed.
        queue.GetNode(0).materials = nullptr;
        queue.GetNode(0).materialCount = 0;
    }
}

TEST_F(PerObjectLightsTest, NodesInARowOfOneMaterialArePassedOverAsEachAloneWouldBe)
{
    Shader* unlit = MakeFakeShader(FakeShaderWithLightModes("Test/UnlitRow", { Prismel::kLightModeAlways }));
    Shader* lit = MakeFakeShader(FakeShaderWithLightModes("Test/LitRow", { Prismel::kLightModeForwardBase }));
    // Two materials of one shader, so that going from unlitA to unlitB changes the material
    // without changing the answer.
    SharedMaterialData* unlitA = Acquire(*MakeMaterial(unlit));
    SharedMaterialData* unlitB = Acquire(*MakeMaterial(unlit));
    SharedMaterialData* litMaterial = Acquire(*MakeMaterial(lit));
    // Runs of one material, a material between runs, two materials whose
    // first starts a run, and nodes without materials inside runs.
    const std::vector<std::vector<SharedMaterialData*> > rows = {
        { unlitA }, { unlitA }, { litMaterial }, { litMaterial }, { unlitA }, { unlitA, litMaterial }, { unlitA }, {}, { unlitA },
        { unlitB }, { litMaterial }, { unlitB }, { nullptr }, { unlitB }, { litMaterial, unlitA }, { litMaterial },
    };
    std::vector<std::vector<RenderNodeMaterialInfo> > infos(rows.size());
    RenderNodeQueue queue(kMemTempAlloc);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // The list is filled completely before its data pointer is taken below, as a later
        // push_back could move the entries and leave the node pointing at freed memory.
        for (SharedMaterialData* material : rows[i])
            infos[i].push_back({ material, -1 });
        RenderNodeQueue::Node node = MakeNode(Vector3f(0, 0, 0));
        node.materials = infos[i].empty() ? nullptr : infos[i].data();
        node.materialCount = int(infos[i].size());
        queue.AddNode(node);
    }
    ActiveLights active;
    active.lights.push_back(MakeActive(kLightDirectional, Vector3f(0, 0, 0), 1.0f));
    active.numLights[ActiveLights::kDirectional] = 1;
    PerObjectLightCullingOutput output;
    CullAllPerObjectLights(1, queue, active, output);
    SyncFence(output.fence);
    int skippedCount = 0;
    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        // This asks about each node by itself, without regard to its neighbours, and serves as the
        // reference for the whole-queue result.
        const bool needs = NodeNeedsPerObjectLights(queue, i, 1);
        EXPECT_EQ(!needs, output.WasSkipped(i)) << "node " << i;
        EXPECT_EQ(needs ? 1u : 0u, ListOf(output, i).size()) << "node " << i;
        skippedCount += needs ? 0 : 1;
    }
    // A fixed count guards against both sides being wrong in the same way. The eight are five
    // nodes of unlitA and three of unlitB; the node without materials, the one with a null
    // material and the mixed ones all need lights.
    EXPECT_EQ(8, skippedCount) << "the one-material unlit nodes";
    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        queue.GetNode(i).materials = nullptr;
        queue.GetNode(i).materialCount = 0;
    }
}

// The lists against the plain per-pair form over random point lights and
// rotated, scaled and degenerate nodes: the world-bounds test of several
// lights at once must pick, score and order the lights exactly as testing
// each light's sphere against the node's world and local boxes does.
TEST_F(PerObjectLightsTest, ListsOfRandomNodesAndPointLightsMatchThePlainPerPairTests)
{
    // The seed is fixed, so a failure repeats on the next run with the same lights and nodes.
    std::mt19937 random(65);
    std::uniform_real_distribution<float> position(-12.0f, 12.0f), unit(0.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The counts lie below, at and above multiples of four, so that both full and partly filled
    // groups of lights are exercised.
    for (int lightCount : { 1, 3, 4, 5, 8, 11 })
    {
        ActiveLights active;
        for (int l = 0; l < lightCount; ++l)
        {
            ActiveLight light = MakeActive(kLightPoint, Vector3f(position(random), position(random), position(random)), 0.5f + unit(random));
            light.range = 4.0f + 8.0f * unit(random);
            active.lights.push_back(light);
        }
        // Some of them off screen: the same tests, another kind.
        active.numLights[ActiveLights::kOnScreenPoint] = lightCount - lightCount / 3;
        // The last third of the lights is off screen, rounded down: 11 lights give 8 on and 3 off,
        // and a single light stays on screen.
        active.numLights[ActiveLights::kOffScreenPoint] = lightCount / 3;

        RenderNodeQueue queue(kMemTempAlloc);
        for (int n = 0; n < 600; ++n)
        {
            RenderNodeQueue::Node node;
            TransformInfo& info = node.sharedData.transformInfo;
            const Vector3f scale = n % 3 == 0 ? Vector3f(1, 1, 1) : n % 3 == 1 ? Vector3f(2, 2, 2) : Vector3f(0.5f, 3.0f, 1.5f);
            // The fixed 0.5 keeps the axis from ever having zero length.
            const Quaternionf rotation = AxisAngleToQuaternionSafe(Vector3f(unit(random), unit(random), 0.5f), 6.28f * unit(random));
            info.worldMatrix.SetTRS(Vector3f(position(random), position(random), position(random)), rotation, scale);
            // The transform type must agree with the scale picked above, since the box test is
            // told the kind of transform and does not work it out from the matrix.
            info.transformType = n % 3 == 0 ? kNoScaleTransform : n % 3 == 1 ? kUniformScaleTransform : kNonUniformScaleTransform;
            info.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.2f + unit(random), 0.2f + unit(random), 0.2f + unit(random)));
            TransformAABB(info.localAABB, info.worldMatrix, info.worldAABB);
            if (n == 7)
                info.worldAABB.m_Extent.y = -1.0f;  // degenerate bounds take the plain sum
            if (n == 8)
                info.worldAABB.m_Center.x = nan;
            if (n == 9)
            {
                // At the rim of the first light's sphere, where rounding decides.
                const ActiveLight& first = active.lights[0];
                // The box has a half size of 0.5 and its centre is range + 0.5 away, so its near
                // face just touches the sphere: for range 6 the centre is at 6.5 and the face at
                // 6. Both boxes and the matrix are replaced together to stay consistent.
                info.worldMatrix.SetTranslate(first.position + Vector3f(first.range + 0.5f, 0, 0));
                info.transformType = kNoScaleTransform;
                info.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
                info.worldAABB = AABB(first.position + Vector3f(first.range + 0.5f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
            }
            queue.AddNode(node);
        }

        PerObjectLightCullingOutput output;
        CullAllPerObjectLights(1, queue, active, output);
        SyncFence(output.fence);
        ASSERT_EQ(queue.GetNodeCount() + 1, output.offsets.size());
        size_t listed = 0;
        for (uint32_t n = 0; n < queue.GetNodeCount(); ++n)
        {
            const TransformInfo& info = queue.GetNode(n).sharedData.transformInfo;
            std::vector<CulledLight> expected;
            bool offScreen = false;
            for (int l = 0; l < lightCount; ++l)
            {
                const ActiveLight& light = active.lights[size_t(l)];
                const Sphere sphere(light.position, light.range);
                // A light has to pass both tests. The world box of a rotated node is larger than
                // the node, so a sphere can touch it and still miss the real box.
                if (!IntersectAABBSphere(info.worldAABB, sphere) ||
                    !IntersectTransformedAABBSphere(info.localAABB, info.worldMatrix, info.transformType, sphere))
                    continue;
                // Despite its name this is a squared distance, measured from the centre of the
                // world box, which is why the squared range goes with it on the next line.
                const float distance = SqrMagnitude(info.worldAABB.GetCenter() - light.position);
                expected.push_back(CulledLight{ l, light.luminance * LightAttenuateApproxScalar(distance, light.range * light.range) });
                // Off-screen lights come after the on-screen ones, so the index alone tells the
                // kind: with 11 lights, 8 to 10 are off screen.
                offScreen |= l >= active.numLights[ActiveLights::kOnScreenPoint];
            }
            // The sort is stable, so lights of equal importance stay in index order, and the
            // culled lists must break ties the same way.
            std::stable_sort(expected.begin(), expected.end(), [](const CulledLight& a, const CulledLight& b) { return a.importance > b.importance; });
            uint32_t count = 0;
            const CulledLight* lights = output.GetLights(n, count);
            ASSERT_EQ(expected.size(), count) << lightCount << " lights, node " << n;
            for (uint32_t i = 0; i < count; ++i)
            {
                EXPECT_EQ(expected[i].lightIndex, lights[i].lightIndex) << lightCount << " lights, node " << n << ", entry " << i;
                // Bit for bit, but for NaN: which NaN an operation on a NaN
                // gives is the FPU's (and the optimiser's) choice.
                if (std::isnan(expected[i].importance))
                    EXPECT_TRUE(std::isnan(lights[i].importance)) << lightCount << " lights, node " << n;
                else
                    EXPECT_EQ(0, std::memcmp(&expected[i].importance, &lights[i].importance, sizeof(float))) << lightCount << " lights, node " << n;
            }
            EXPECT_EQ(offScreen, (output.offsets[n] & kPerObjectLightsOffScreenBit) != 0) << lightCount << " lights, node " << n;
            listed += count;
        }
        // Without a lower bound the comparison would also pass if both sides were always empty.
        // For 11 lights and 600 nodes the bound is 132 entries.
        EXPECT_GT(listed, size_t(lightCount) * queue.GetNodeCount() / 50) << "each light lights a fair share of the nodes";
    }
}

TEST_F(PerObjectLightsTest, SpotLightsReachOnlyNodesInTheirCone)
{
    ActiveLights active;
    ActiveLight spot = MakeActive(kLightSpot, Vector3f(0, 0, 0), 1.0f);
    // The half angle is 15 degrees, so at z = 5 the cone is about 1.34 wide from its axis.
    spot.cotanHalfSpotAngle = 1.0f / std::tan(15.0f * 3.14159265f / 180.0f);
    // Shining along +z: world to light is the identity.
    active.lights.push_back(spot);
    active.numLights[ActiveLights::kOnScreenSpot] = 1;
    RenderNodeQueue queue(kMemTempAlloc);
    // All three nodes are within the range of 10, the farthest about 7.8 away, so a sphere test
    // would accept each of them and only the cone can turn the last two down.
    queue.AddNode(MakeNode(Vector3f(0, 0, 5)));
    queue.AddNode(MakeNode(Vector3f(0, 0, -5)));
    queue.AddNode(MakeNode(Vector3f(6, 0, 5)));
    PerObjectLightCullingOutput output;
    CullAllPerObjectLights(1, queue, active, output);
    SyncFence(output.fence);
    EXPECT_EQ(1u, ListOf(output, 0).size()) << "in the cone";
    EXPECT_EQ(0u, ListOf(output, 1).size()) << "behind the light";
    EXPECT_EQ(0u, ListOf(output, 2).size()) << "beside the cone";
}
}  // namespace light_culling_tests
