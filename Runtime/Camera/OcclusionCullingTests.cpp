// Occlusion culling end to end: a scene's settings carry a tome from the
// kit's builder, the renderer scene rebuilds its static order and gate
// states at the next camera render, and cameras cull through the portal
// query. The scene: two cells joined by one gate at z = 5, the camera at the
// origin looking down +z; a wall at z = 5 (static), a cube behind it at
// z = 10 (static), a cube in front at z = 2 (static) and a dynamic cube
// behind the wall at z = 12. An OcclusionPortal stands for the gate.
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>
#include "External/Umbra/TomeBuilder.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/OcclusionArea.h"
#include "Runtime/Camera/OcclusionPortal.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Camera/SceneSettings.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Umbra/UmbraModule.h"

namespace
{
    Umbra::Vector3 ScenePoint(float x, float y, float z) { return { { x, y, z } }; }

    class OcclusionSceneTest : public RendererTestBase
    {
    protected:
        void SetUp() override
        {
            RendererTestBase::SetUp();
            SetIUmbra(nullptr);
            InitializeUmbraModule();
            m_Umbra = GetIUmbra();
            m_PreviousSettings = GetManagerPtrFromContext(ManagerContext::kSceneSettings);
            m_Settings = static_cast<SceneSettings*>(Object::Produce(SceneSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kSceneSettings, m_Settings);
        }
        void TearDown() override
        {
            SetManagerPtrInContext(ManagerContext::kSceneSettings, m_PreviousSettings);
            m_Settings->MainThreadCleanup();
            DestroySingleObject(m_Settings);
            for (GameObject* gameObject : m_PortalObjects)
                DestroyObjectHighLevel(gameObject);
            RendererTestBase::TearDown();
        }

        OcclusionPortal& MakePortal(bool open)
        {
            GameObject& gameObject = CreateGameObject("Portal", "Transform", "OcclusionPortal", nullptr);
            m_PortalObjects.push_back(&gameObject);
            OcclusionPortal& portal = *gameObject.QueryComponent<OcclusionPortal>();
            portal.SetIsOpen(open);
            return portal;
        }

        // The stored form of settings with another, one-cluster tome, whose
        // bytes go to tomeBytes.
        static dynamic_array<uint8_t> StoredSettingsWithAnotherTome(std::vector<uint8_t>& tomeBytes)
        {
            Umbra::TomeBuilder other;
            other.AddCluster(ScenePoint(-1, -1, -1), ScenePoint(1, 1, 1));
            tomeBytes = other.Build();
            SceneSettings* source = static_cast<SceneSettings*>(Object::Produce(SceneSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            source->SetUmbraTome(SceneSettings::RendererArray(kMemTempAlloc), SceneSettings::PortalArray(kMemTempAlloc), tomeBytes.data(), tomeBytes.size());
            dynamic_array<uint8_t> stored = WriteToBytes<false>(*source);
            source->MainThreadCleanup();
            DestroySingleObject(source);
            return stored;
        }
        // The settings read from stored bytes on a thread of their own, as a preload reads them.
        void ReadOffTheMainThread(dynamic_array<uint8_t>& stored)
        {
            std::thread preload([&] { ReadFromBytes<false>(stored, *m_Settings); });
            preload.join();
        }
        // The settings woken on the main thread: the renderer scene lets go
        // of the tome it culled with and the settings hold the read's tome.
        void ExpectWakingKeepsTheReadTome(const std::vector<uint8_t>& tomeBytes)
        {
            m_Settings->AwakeFromLoad(kDefaultAwakeFromLoad);
            EXPECT_EQ(GetRendererScene().GetUmbraTome(), nullptr);
            const uint8_t* tome = reinterpret_cast<const uint8_t*>(m_Settings->GetUmbraTome());
            ASSERT_NE(tome, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(tome, tome + m_Umbra->GetTomeSize(m_Settings->GetUmbraTome())), tomeBytes);
        }

        // The scene above; gateUserID names the gate's portal (renderer
        // count 3 + portal index).
        void BuildScene(bool portalOpen, uint32_t gateUserID = 3)
        {
            MakeObjects(portalOpen);
            LoadTome(gateUserID);
        }
        void MakeObjects(bool portalOpen)
        {
            m_Camera = &MakeCamera();
            m_Camera->SetOcclusionCulling(true);
            m_Wall = &MakeRenderer(Vector3f(0, 0, 5), 0, "Wall");
            m_Hidden = &MakeRenderer(Vector3f(0, 0, 10), 0, "Hidden");
            m_Near = &MakeRenderer(Vector3f(0, 0, 2), 0, "Near");
            m_Dynamic = &MakeRenderer(Vector3f(0, 0, 12), 0, "Dynamic");
            m_Portal = &MakePortal(portalOpen);
        }
        void LoadTome(uint32_t gateUserID)
        {
            Umbra::TomeBuilder builder;
            builder.AddObject(0, ScenePoint(-0.5f, -0.5f, 4.5f), ScenePoint(0.5f, 0.5f, 5.5f));
            builder.AddObject(1, ScenePoint(-0.5f, -0.5f, 9.5f), ScenePoint(0.5f, 0.5f, 10.5f));
            builder.AddObject(2, ScenePoint(-0.5f, -0.5f, 1.5f), ScenePoint(0.5f, 0.5f, 2.5f));
            builder.AddCluster(ScenePoint(-20, -20, -10), ScenePoint(20, 20, 5));
            builder.AddCluster(ScenePoint(-20, -20, 5), ScenePoint(20, 20, 30));
            builder.AddGate(gateUserID, ScenePoint(-1, -1, 4.99f), ScenePoint(1, 1, 5.01f), 0, 1);
            const std::vector<uint8_t> bytes = builder.Build();

            SceneSettings::RendererArray renderers(kMemTempAlloc);
            for (TestRenderer* renderer : { m_Wall, m_Hidden, m_Near })
                renderers.push_back(PPtr<Renderer>(renderer));
            SceneSettings::PortalArray portals(kMemTempAlloc);
            portals.push_back(PPtr<OcclusionPortal>(m_Portal));
            m_Settings->SetUmbraTome(renderers, portals, bytes.data(), bytes.size());
            ASSERT_NE(m_Settings->GetUmbraTome(), nullptr);
        }

        struct Seen
        {
            bool occlusion;
            std::vector<Renderer*> renderers;
        };
        // One camera render's cull, handed to read before it is released.
        template<class Read>
        void CullAndRead(Read read)
        {
            RendererScene& scene = GetRendererScene();
            scene.BeginCameraRender();
            {
                CullResults results;
                m_Camera->Cull(results);
                read(results);
            }
            scene.EndCameraRender();
        }
        // The renderers of an output's static and dynamic lists.
        static std::vector<Renderer*> Renderers(const CullingOutput& output, const CullResults& results)
        {
            std::vector<Renderer*> renderers;
            for (int list : { int(kStaticRenderers), int(kDynamicRenderers) })
            {
                const IndexList& visible = output.visible[list];
                const SceneNode* nodes = results.sceneCullParameters.renderers[list].nodes;
                for (int i = 0; i < visible.size; ++i)
                    renderers.push_back(static_cast<Renderer*>(nodes[visible.indices[i]].renderer));
            }
            return renderers;
        }
        Seen Cull()
        {
            Seen seen;
            CullAndRead([&](const CullResults& results) {
                seen.occlusion = results.sceneCullingOutput.useOcclusionCulling;
                seen.renderers = Renderers(results.sceneCullingOutput, results);
            });
            return seen;
        }
        std::vector<Renderer*> R(std::initializer_list<TestRenderer*> list) { return std::vector<Renderer*>(list.begin(), list.end()); }

        IUmbra* m_Umbra = nullptr;
        Object* m_PreviousSettings = nullptr;
        SceneSettings* m_Settings = nullptr;
        std::vector<GameObject*> m_PortalObjects;
        Camera* m_Camera = nullptr;
        TestRenderer* m_Wall = nullptr;
        TestRenderer* m_Hidden = nullptr;
        TestRenderer* m_Near = nullptr;
        TestRenderer* m_Dynamic = nullptr;
        OcclusionPortal* m_Portal = nullptr;
    };
}

TEST_F(OcclusionSceneTest, ACameraBehindAWallSeesTheWallButNotWhatItHides)
{
    BuildScene(false);
    const Seen closed = Cull();
    EXPECT_TRUE(closed.occlusion);
    EXPECT_EQ(closed.renderers, R({ m_Wall, m_Near }));
    EXPECT_EQ(m_Portal->GetPortalIndex(), 0);

    // The tome's objects sit at their object indices.
    RendererScene& scene = GetRendererScene();
    EXPECT_EQ(scene.GetStaticObjectCount(), 3);
    EXPECT_EQ(scene.GetRendererNode(0).renderer, m_Wall);
    EXPECT_EQ(scene.GetRendererNode(1).renderer, m_Hidden);
    EXPECT_EQ(scene.GetRendererNode(2).renderer, m_Near);
}

TEST_F(OcclusionSceneTest, OpeningAndClosingThePortalBetweenFramesChangesWhatIsSeen)
{
    BuildScene(false);
    EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Near }));
    m_Portal->SetIsOpen(true);
    EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Hidden, m_Near, m_Dynamic }));
    m_Portal->SetIsOpen(false);
    EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Near }));
}

TEST_F(OcclusionSceneTest, APortalWithoutAnActiveGameObjectNeverBlocks)
{
    BuildScene(false);
    EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Near }));
    // Deactivating a closed portal opens its gate; closing it while its
    // game object is inactive keeps it open.
    m_Portal->GetGameObject().Deactivate();
    EXPECT_EQ(Cull().renderers.size(), 4u);
    m_Portal->SetIsOpen(false);
    EXPECT_EQ(Cull().renderers.size(), 4u);
    m_Portal->GetGameObject().Activate();
    m_Portal->SetIsOpen(false);
    EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Near }));
}

TEST_F(OcclusionSceneTest, AGateNamingARendererOrNoPortalStaysClosedAndAssignsNothing)
{
    // Below the renderer count, past the one portal, far past it.
    MakeObjects(true);
    for (uint32_t userID : { 1u, 4u, 1000u })
    {
        SCOPED_TRACE(userID);
        LoadTome(userID);
        EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Near }));
        EXPECT_EQ(m_Portal->GetPortalIndex(), -1);
    }
}

TEST_F(OcclusionSceneTest, ACameraOutsideEveryCellCullsEveryListByItsFrustumOnly)
{
    BuildScene(false);
    m_Camera->GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, -50));
    const Seen seen = Cull();
    EXPECT_FALSE(seen.occlusion);
    EXPECT_EQ(seen.renderers, R({ m_Wall, m_Hidden, m_Near, m_Dynamic }));
}

TEST_F(OcclusionSceneTest, ACameraWithOcclusionCullingOffIgnoresTheTome)
{
    BuildScene(false);
    m_Camera->SetOcclusionCulling(false);
    const Seen seen = Cull();
    EXPECT_FALSE(seen.occlusion);
    EXPECT_EQ(seen.renderers.size(), 4u);
}

TEST_F(OcclusionSceneTest, ReleasingTheSettingsDetachesTheRendererSceneFirst)
{
    BuildScene(false);
    Cull();
    ASSERT_EQ(GetRendererScene().GetUmbraTome(), m_Settings->GetUmbraTome());
    m_Settings->MainThreadCleanup();
    EXPECT_EQ(m_Settings->GetUmbraTome(), nullptr);
    EXPECT_EQ(GetRendererScene().GetUmbraTome(), nullptr);
    EXPECT_EQ(GetRendererScene().GetUmbraGateState(), nullptr);
    EXPECT_EQ(Cull().renderers.size(), 4u);
}

TEST_F(OcclusionSceneTest, WithoutPortalsOrWithoutDataNoGateBufferIsMade)
{
    BuildScene(false);
    const uint8_t* tome = reinterpret_cast<const uint8_t*>(m_Settings->GetUmbraTome());
    const std::vector<uint8_t> bytes(tome, tome + m_Umbra->GetTomeSize(m_Settings->GetUmbraTome()));
    SceneSettings::PortalArray none(kMemTempAlloc);
    m_Settings->SetUmbraTome(m_Settings->GetPVSObjectsArray(), none, bytes.data(), bytes.size());
    EXPECT_EQ(m_Umbra->SetupPortals(), nullptr);
    // Gates without states are open: nothing is hidden behind them.
    EXPECT_EQ(Cull().renderers.size(), 4u);

    m_Settings->SetUmbraTome(m_Settings->GetPVSObjectsArray(), none, nullptr, 0);
    EXPECT_EQ(m_Settings->GetUmbraTome(), nullptr);
    EXPECT_EQ(m_Umbra->SetupPortals(), nullptr);
}

TEST(OcclusionAreaTest, GlobalExtentsAreNonNegativeUnderANegativeScale)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    GameObject& gameObject = CreateGameObject("Area", "Transform", "OcclusionArea", nullptr);
    OcclusionArea& area = *gameObject.QueryComponent<OcclusionArea>();
    area.Reset();
    area.SetSize(Vector3f(2, 4, 6));
    area.SetCenter(Vector3f(1, 0, 0));
    gameObject.GetComponentTransform().SetPosition(Vector3f(10, 0, 0));
    gameObject.GetComponentTransform().SetLocalScale(Vector3f(-1, 2, -3));
    const Vector3f extents = area.GetGlobalExtents();
    EXPECT_FLOAT_EQ(extents.x, 1.0f);
    EXPECT_FLOAT_EQ(extents.y, 4.0f);
    EXPECT_FLOAT_EQ(extents.z, 9.0f);
    EXPECT_FLOAT_EQ(area.GetGlobalCenter().x, 9.0f);
    DestroyObjectHighLevel(&gameObject);
}

TEST_F(OcclusionSceneTest, CullingGroupSpheresBehindAClosedPortalAreNotVisible)
{
    BuildScene(false);
    const bool ownManager = CullingGroupManager::Get() == nullptr;
    if (ownManager)
        CullingGroupManager::InitializeClass();
    std::vector<Vector4f> spheres = { Vector4f(0, 0, 2, 0.5f), Vector4f(0, 0, 10, 0.5f), Vector4f(0, 0, -5, 0.5f) };
    std::vector<CullingGroupEvent> events;
    {
        CullingGroup group;
        group.Init();
        group.SetTargetCamera(m_Camera->GetInstanceID());
        group.SetBoundingSpheres(spheres.data(), unsigned(spheres.size()));
        group.SetEventSink([](CullingGroup&, const CullingGroupEvent* e, unsigned count, void* userData)
        {
            static_cast<std::vector<CullingGroupEvent>*>(userData)->insert(static_cast<std::vector<CullingGroupEvent>*>(userData)->end(), e, e + count);
        }, &events);
        Cull();
        // Near: seen. Behind the wall: hidden by the closed gate. Behind the camera: outside the frustum.
        EXPECT_EQ(group.GetStates()[0], kCullingGroupVisibleBit);
        EXPECT_EQ(group.GetStates()[1], 0);
        EXPECT_EQ(group.GetStates()[2], 0);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].index, 0);

        m_Portal->SetIsOpen(true);
        events.clear();
        Cull();
        EXPECT_EQ(group.GetStates()[1], kCullingGroupVisibleBit);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].index, 1);
    }
    if (ownManager)
        CullingGroupManager::CleanupClass();
}

TEST_F(OcclusionSceneTest, ReReadingTheActiveSettingsOffTheMainThreadKeepsTheCulledTomeUntilAwake)
{
    // The stored form of settings with another tome, made before the scene
    // culls (replacing a tome detaches the renderer scene).
    std::vector<uint8_t> otherBytes;
    dynamic_array<uint8_t> stored = StoredSettingsWithAnotherTome(otherBytes);

    BuildScene(false);
    Cull();
    const Umbra::Tome* culled = GetRendererScene().GetUmbraTome();
    ASSERT_NE(culled, nullptr);
    ASSERT_EQ(culled, m_Settings->GetUmbraTome());

    ReadOffTheMainThread(stored);
    // The camera's tome was not released under it: culling still reads it
    // (a released one would be a use after free).
    EXPECT_EQ(GetRendererScene().GetUmbraTome(), culled);
    EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Near }));

    // On the main thread the renderer scene lets go first, then the old tome goes.
    ExpectWakingKeepsTheReadTome(otherBytes);
}

// Reads off the main thread never release a tome a camera may still use:
// neither one the renderer scene culls with, nor the one a pending rebuild
// is taking up from the settings as the read replaces it (the rebuild asks
// for the scene's occlusion data, then reads the tome it was given). Once
// the settings wake on the main thread, the renderer scene lets go and the
// replaced tomes go; the last read's tome stays.
TEST_F(OcclusionSceneTest, ReadsOffTheMainThreadReleaseNoTomeACameraMayStillUse)
{
    std::vector<uint8_t> otherBytes;
    dynamic_array<uint8_t> stored = StoredSettingsWithAnotherTome(otherBytes);
    MakeObjects(false);
    ASSERT_NE(GetSceneOcclusionDataProvider(), nullptr);

    struct Case
    {
        const char* name;
        bool culledBefore;
        int reads;
    };
    const Case cases[] = {
        { "the renderer scene culls with the tome, two reads before waking", true, 2 },
        { "a pending rebuild takes the tome up during the read", false, 1 },
        { "a pending rebuild takes the tome up, two reads before waking", false, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoadTome(3);
        const Umbra::Tome* inUse = nullptr;
        if (c.culledBefore)
        {
            Cull();
            inUse = GetRendererScene().GetUmbraTome();
        }
        else
        {
            SceneOcclusionData data;
            ASSERT_TRUE(GetSceneOcclusionDataProvider()(data));
            inUse = data.tome;
        }
        ASSERT_NE(inUse, nullptr);
        ASSERT_EQ(inUse, m_Settings->GetUmbraTome());
        for (int read = 0; read < c.reads; ++read)
            ReadOffTheMainThread(stored);
        // Still the tome it was (a released one would be a use after free).
        EXPECT_EQ(m_Umbra->GetUmbraObjectCount(inUse), 3);
        if (c.culledBefore)
            EXPECT_EQ(Cull().renderers, R({ m_Wall, m_Near }));

        ExpectWakingKeepsTheReadTome(otherBytes);
    }
}

TEST_F(OcclusionSceneTest, RenderedFramesDrawOnlyWhatTheOpenPortalsShow)
{
    BuildScene(false);
    const auto drawn = [this] {
        std::vector<int> calls;
        for (TestRenderer* renderer : { m_Wall, m_Hidden, m_Near, m_Dynamic })
        {
            calls.push_back(renderer->addAsRenderNodeCalls);
            renderer->addAsRenderNodeCalls = 0;
        }
        return calls;
    };
    GetRenderManager().RenderCameras(0, nullptr);
    EXPECT_EQ(drawn(), (std::vector<int>{ 1, 0, 1, 0 }));
    m_Portal->SetIsOpen(true);
    GetRenderManager().RenderCameras(0, nullptr);
    EXPECT_EQ(drawn(), (std::vector<int>{ 1, 1, 1, 1 }));
    m_Portal->SetIsOpen(false);
    GetRenderManager().RenderCameras(0, nullptr);
    EXPECT_EQ(drawn(), (std::vector<int>{ 1, 0, 1, 0 }));
}

namespace
{
    // The scene above with lights: a quality level with shadows, and every
    // renderer casting them.
    class OcclusionLightsTest : public OcclusionSceneTest
    {
    protected:
        void RegisterMessageHandlers() override
        {
            GameObject::RegisterMessageHandler(Light::GetClassIDStatic(), kTransformChanged, &Light::TransformChanged, kMessageParameterInt);
        }
        void SetUp() override
        {
            OcclusionSceneTest::SetUp();
            ASSERT_EQ(0u, GetLightManager()->GetAllLights().size_slow()) << "a test before left lights";
            m_Quality = ProduceForTests<QualitySettings>();
            m_QualitySlot.reset(new ManagerSlotScope(ManagerContext::kQualitySettings, m_Quality));
            ASSERT_GT(QualitySettings::GetShadowDistanceForRendering(), 20.0f);
        }
        void TearDown() override
        {
            for (GameObject* gameObject : m_LightObjects)
                DestroyObjectHighLevel(gameObject);
            m_QualitySlot.reset();
            DestroySingleObject(m_Quality);
            OcclusionSceneTest::TearDown();
        }
        void BuildCastingScene(bool portalOpen)
        {
            BuildScene(portalOpen);
            for (TestRenderer* renderer : { m_Wall, m_Hidden, m_Near, m_Dynamic })
                renderer->SetCastShadows(1);
        }
        Light& MakeLight(LightType type, const Vector3f& position, const Vector3f& forward, bool shadows, float range = 1.0f)
        {
            GameObject& gameObject = CreateGameObject("Light", "Transform", "Light", nullptr);
            m_LightObjects.push_back(&gameObject);
            Light& light = *gameObject.QueryComponent<Light>();
            light.SetType(type);
            light.SetRange(range);
            light.SetShadowType(shadows ? kShadowHard : kShadowNone);
            gameObject.GetComponentTransform().SetPosition(position);
            Aim(light, forward);
            return light;
        }
        static void Aim(Light& light, const Vector3f& forward)
        {
            Transform& transform = light.GetGameObject().GetComponentTransform();
            Matrix3x3f rotation;
            LookRotationToMatrix(forward, std::fabs(forward.y) > 0.9f ? Vector3f(1, 0, 0) : Vector3f(0, 1, 0), &rotation);
            Quaternionf q;
            MatrixToQuaternion(rotation, q);
            transform.SetRotation(q);
            transform.SendTransformChangedToModifiedTransforms();
        }

        struct LightsSeen
        {
            bool occlusion = false;
            std::vector<const Light*> pointLights;
            // The casters of the first shadowed light, static list then dynamic.
            std::vector<Renderer*> casters;
        };
        LightsSeen CullLights()
        {
            LightsSeen seen;
            CullAndRead([&](const CullResults& results) {
                seen.occlusion = results.sceneCullingOutput.useOcclusionCulling;
                for (const ActiveLight& light : results.activeLights.lights)
                    if (light.lightType == kLightPoint && light.isOnScreen)
                        seen.pointLights.push_back(light.light);
                if (!results.shadowedLights.empty())
                    seen.casters = Renderers(results.shadowedLights[0].cullingOutput, results);
            });
            return seen;
        }

        QualitySettings* m_Quality = nullptr;
        std::unique_ptr<ManagerSlotScope> m_QualitySlot;
        std::vector<GameObject*> m_LightObjects;
    };
}

TEST_F(OcclusionLightsTest, ASunsCastersAreThoseWhoseShadowCanReachWhatTheCameraSees)
{
    BuildCastingScene(false);
    Light& sun = MakeLight(kLightDirectional, Vector3f(0, 10, 0), Vector3f(0, -1, 0), true);
    struct Case
    {
        const char* what;
        Vector3f travels;
        bool portalOpen;
        bool occlusion;
        std::vector<Renderer*> casters;
    };
    const Case cases[] = {
        // Straight down: what stands behind the closed portal shades only its own cell.
        { "down, portal closed", Vector3f(0, -1, 0), false, true, R({ m_Wall, m_Near }) },
        { "down, portal open", Vector3f(0, -1, 0), true, true, R({ m_Wall, m_Hidden, m_Near, m_Dynamic }) },
        // Towards the camera: the shadows of the far cubes fall into the seen cell.
        { "towards the camera, portal closed", Vector3f(0, 0, -1), false, true, R({ m_Wall, m_Hidden, m_Near, m_Dynamic }) },
        // Occlusion off: the caster planes alone.
        { "down, camera without occlusion", Vector3f(0, -1, 0), false, false, R({ m_Wall, m_Hidden, m_Near, m_Dynamic }) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Portal->SetIsOpen(c.portalOpen);
        m_Camera->SetOcclusionCulling(c.occlusion);
        Aim(sun, c.travels);
        const LightsSeen seen = CullLights();
        EXPECT_EQ(seen.occlusion, c.occlusion);
        EXPECT_EQ(seen.casters, c.casters);
    }
}

TEST_F(OcclusionLightsTest, ACameraOutsideEveryCellCullsCastersByTheirPlanesOnly)
{
    BuildCastingScene(false);
    MakeLight(kLightDirectional, Vector3f(0, 10, 0), Vector3f(0, -1, 0), true);
    m_Camera->GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, -15));
    m_Camera->GetGameObject().GetComponentTransform().SendTransformChangedToModifiedTransforms();
    const LightsSeen seen = CullLights();
    EXPECT_FALSE(seen.occlusion);
    EXPECT_EQ(seen.casters, R({ m_Wall, m_Hidden, m_Near, m_Dynamic }));
}

TEST_F(OcclusionLightsTest, LocalLightsBehindAClosedPortalAreCulledAndShadowedOnesComeFirst)
{
    BuildCastingScene(false);
    const Vector3f down(0, -1, 0);
    Light& plain = MakeLight(kLightPoint, Vector3f(0, 0, 2), down, false);
    Light& shadowed = MakeLight(kLightPoint, Vector3f(0, 0, 3), down, true);
    Light& hiddenShadowed = MakeLight(kLightPoint, Vector3f(0, 0, 12), down, true);
    Light& hiddenPlain = MakeLight(kLightPoint, Vector3f(0, 0, 10), down, false);
    struct Case
    {
        const char* what;
        bool portalOpen;
        bool occlusion;
        std::vector<const Light*> lights;
    };
    const Case cases[] = {
        { "portal closed", false, true, { &shadowed, &plain } },
        { "portal open", true, true, { &shadowed, &hiddenShadowed, &plain, &hiddenPlain } },
        { "camera without occlusion", false, false, { &plain, &shadowed, &hiddenShadowed, &hiddenPlain } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Portal->SetIsOpen(c.portalOpen);
        m_Camera->SetOcclusionCulling(c.occlusion);
        const LightsSeen seen = CullLights();
        EXPECT_EQ(seen.occlusion, c.occlusion);
        EXPECT_EQ(seen.pointLights, c.lights);
    }
}
