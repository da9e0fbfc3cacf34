// Preparing and rendering shadow maps on the recording null device: a
// camera looking along +z over a ground box, cube casters lit from straight
// above (directional), from a spot above them and from a point light. The
// prepared matrices are checked where they put known points (a caster's
// shadow lands on the ground straight below it, in its cascade's tile); the
// rendered map by what the device was asked: clear values, viewports, the
// one-texel scissor, depth bias and shadow-bias vector at each draw, LOD
// fade, forced culling of two-sided casters, and the caster order.
#include <gtest/gtest.h>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>
#include "Runtime/Camera/RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Camera/ShadowMapJobHeader.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/ShadowTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Testing/LogCapture.h"

namespace
{
    // What one caster draw saw on the device.
    struct ShadowDraw
    {
        uint32_t node;
        int subset;
        // The device's global depth-bias pair at the moment of the draw. It has to be captured
        // here because rendering puts the global bias back to zero afterwards, so reading the
        // device after the call would show nothing of what the caster saw.
        float depthBias, slopeBias;
        Vector4f shadowBias;
        Vector4f lodFade;
        RectInt viewport;
    };
    std::vector<ShadowDraw>& ShadowDraws()
    {
        // The render callback is a plain function with no user data, so it cannot reach the
        // fixture and writes to this function-local list instead. The list outlives a single test,
        // which is why both SetUp and TearDown clear it.
        static std::vector<ShadowDraw> s_Draws;
        return s_Draws;
    }
    void RecordShadowDraw(const RenderNodeQueue&, uint32_t node, const ChannelAssigns&, int subset)
    {
        // Runs inside the draw itself and copies the state by value. Later casters overwrite the
        // same parameter table, viewport and bias, so a stored reference would show the last
        // caster's values for all of them.
        GfxDevice& device = GetGfxDevice();
        const BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
        ShadowDraws().push_back(ShadowDraw{node, subset, device.GetGlobalDepthBias(), device.GetGlobalSlopeDepthBias(),
                                           values.vectors[kShadowVecLightShadowBias], values.vectors[kShaderVecLODFade], device.GetViewport()});
    }

    Vector3f Project(const Matrix4x4f& m, const Vector3f& p)
    {
        // The fourth row gives the homogeneous w, which the three-component multiply leaves to the
        // caller. For an orthographic cascade w is 1 and the division changes nothing; for spot
        // and cube-face matrices it grows with the distance from the light, and without the
        // division the result would not be a map position. A point with w equal to 0 has no
        // projection and must not be passed.
        const float w = m.Get(3, 0) * p.x + m.Get(3, 1) * p.y + m.Get(3, 2) * p.z + m.Get(3, 3);
        return m.MultiplyPoint3(p) / w;
    }

    class ShadowMapRenderingTest : public ForwardLoopFixture
    {
    protected:
        void SetUp() override
        {
            // The base fixture comes first, since the camera and device used below are its
            // members. The capabilities are then set before any map is created, because the size,
            // the format and whether a light gets a map at all are decided from them.
            ForwardLoopFixture::SetUp();
            GraphicsCaps& caps = GetGraphicsCaps();
            caps.videoMemoryMB = 512.0f;
            caps.maxRenderTextureSize = 4096;
            caps.maxCubeMapSize = 4096;
            caps.supportsRenderTextures = true;
            caps.supportsRenderToCubemap = true;
            caps.supportsDepthTexture = true;
            caps.hasNativeShadowMap = true;
            caps.usesOpenGLTextureCoords = true;
            // The tests rely on 3 for the directional map and 0 for the point light's cube map.
            // Dropping either from this list would change the format picked or leave a light
            // without a map.
            for (int f : {0, 1, 3})
                caps.supportsRenderTextureFormat[f] = true;
            RenderTextureMap::Initialize();
            // Remembers whether this fixture created the pool, so that TearDown destroys just a
            // pool it made itself and leaves one that already existed to its owner. Because such a
            // pool may hold buffers already, the tests compare taken counts with a baseline and
            // not with zero.
            m_OwnsPool = GetRenderBufferManagerPtr() == nullptr;
            if (m_OwnsPool)
                InitRenderBufferManager();
            // The two shaders differ in the shadow-caster pass alone, so a node that drops out of
            // the caster list when given the second one did so because of the missing pass and not
            // because of its position or flags.
            m_Caster = MakeShaderWithModes({Prismel::kLightModeForwardBase, Prismel::kLightModeShadowCaster});
            m_NotCaster = MakeShaderWithModes({Prismel::kLightModeForwardBase});
            // A ground slab whose top is at y = 0, 20 wide and reaching z = 25, past the default
            // shadow distance of 20. A caster at (0, 1, 3) therefore hangs one unit above it, and
            // its shadow under the overhead sun belongs at (0, 0, 3).
            m_Receivers = MinMaxAABB(Vector3f(-10, -1, 0), Vector3f(10, 0, 25));
            m_Camera->SetFar(100.0f);
            ShadowDraws().clear();
        }
        void TearDown() override
        {
            // Gives back the reference the test holds on each header it created. Maps follow,
            // while the pool still exists to take them, and the pool goes before the
            // render-texture map is cleaned up; reversing these steps would release objects into
            // something already destroyed.
            for (ShadowMapJobHeader* header : m_Headers)
                header->Release();
            for (RenderTexture* map : m_Maps)
                GetRenderBufferManager().ReleaseTempBuffer(map);
            if (m_OwnsPool)
                CleanupRenderBufferManager();
            RenderTextureMap::Cleanup();
            ShadowDraws().clear();
            ForwardLoopFixture::TearDown();
        }

        ShadowCullData CameraData(float shadowDistance = 20.0f)
        {
            ShadowCullData data;
            SetupShadowCullData(*m_Camera, nullptr, -1, nullptr, data);
            // The distance is overridden after the general set-up, and the culling planes are then
            // computed again with the same value. Both must agree: a distance of 20 with planes
            // built for the camera's far plane of 100 would let casters far beyond the shadowed
            // range through.
            data.shadowDistance = shadowDistance;
            m_Camera->CalculateFrustumPlanes(data.shadowCullPlanes, data.shadowCasterViewMatrix, shadowDistance, data.farPlaneOffset, true);
            return data;
        }
        static ActiveLight Light(int type, const Vector3f& position, const Vector3f& right, const Vector3f& up, const Vector3f& forward)
        {
            // Gives the test light a range of 20 and a 60 degree cone. Lights in these tests stand
            // at most 10 above the ground, so the points checked under a spot or around a point
            // light lie well inside the depth range.
            ActiveLight light = MakeShadowTestLight(type, position, right, up, forward);
            light.range = 20.0f;
            light.spotAngle = 60.0f;
            return light;
        }
        // The sun straight above: right +x, up +z, shining along -y.
        static ActiveLight Sun() { return Light(kLightDirectional, Vector3f(0, 10, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0)); }

        ShadowMapJobHeader* Create(const ShadowCullData& camera, const ActiveLight& light, const ShadowMapPrepareSettings& settings)
        {
            // Passes no shared light data, so the header takes no reference to any. A non-null
            // header is put on the fixture's list and released in TearDown, which means a test
            // must not release it or hand it to something that does; PrepareOneCasterMap exists
            // for that case.
            ShadowMapJobHeader* header = CreateShadowMapJobHeader(camera, light, nullptr, m_Receivers, settings, GetGraphicsCaps());
            if (header != nullptr)
                m_Headers.push_back(header);
            return header;
        }
        static ShadowMapPrepareSettings Settings(int cascades)
        {
            ShadowMapPrepareSettings settings;
            settings.qualityShadowResolution = 3;
            settings.cascades.cascades = cascades;
            // With two cascades the split lies a quarter of the way along the shadowed range. At
            // the default distance of 20 that is around z = 5, so a caster at z = 3 falls in the
            // first cascade and one at z = 15 in the second.
            settings.cascades.split2 = 0.25f;
            settings.cascades.tierCascades = true;
            return settings;
        }

        struct Caster
        {
            Vector3f position;
            Shader* shader;
            int materialKey;
            int shadowCastingMode;
            float lodFade;
            int rendererType;
        };
        uint32_t AddCaster(ShadowMapJobHeader& header, const Caster& c)
        {
            RenderNode node;
            // The second argument is the half size, so a caster is a unit cube: at (0, 1, 3) it
            // spans y from 0.5 to 1.5 and z from 2.5 to 3.5. The expected bounds in the tests are
            // these positions widened by 0.5 on each side.
            node.sharedData.transformInfo.worldAABB = AABB(c.position, Vector3f(0.5f, 0.5f, 0.5f));
            node.sharedData.transformInfo.worldMatrix.SetTranslate(c.position);
            node.sharedData.flags.SetShadowCastingMode(c.shadowCastingMode);
            node.sharedData.flags.SetRendererType(c.rendererType);
            node.lodFade = c.lodFade;
            node.geometryID = 1;
            node.materialCount = 1;
            node.renderCallback = &RecordShadowDraw;
            // The header queue's clean-up releases this reference.
            SharedMaterialData* data = new SharedMaterialData();
            data->shader = c.shader;
            // This key decides the order of casters that are otherwise alike, lower keys first. A
            // new SharedMaterialData is made on each call, so two casters given the same key still
            // have different material objects.
            data->ownerInstanceID = c.materialKey;
            // The node keeps the address of the element just added, and so does the subset index
            // below. Both stores are deques because adding at the end of a deque leaves existing
            // elements where they are; in a vector the next caster could move them and leave
            // earlier nodes with dangling pointers.
            m_Infos.push_back(RenderNodeMaterialInfo{data, -1});
            m_SubsetStore.push_back(0);
            node.materials = &m_Infos.back();
            node.subsetIndices = &m_SubsetStore.back();
            return header.renderNodeQueue.AddNode(node);
        }
        Caster At(const Vector3f& position) const { return Caster{position, m_Caster, 1, kShadowCastingOn, 0.0f, 0}; }
        // The sun as a Light component's: the camera's cache keys maps by it.
        ActiveLight SunOfALight()
        {
            GameObject& sunObject = CreateGameObject("Sun", "Transform", "Light", nullptr);
            m_Objects.push_back(&sunObject);
            ActiveLight sun = Sun();
            // The leading :: is needed because the fixture's own static function Light hides the
            // component class of that name inside this scope.
            sun.light = sunObject.QueryComponent<::Light>();
            return sun;
        }
        // One caster's map for the forward loop to render, which releases the header.
        ShadowMapJobHeader* PrepareOneCasterMap(const ActiveLight& light)
        {
            // Calls the creation function directly and not Create, which would also list the
            // header for TearDown. The forward loop drops the reference itself, so a listed header
            // would be released twice.
            ShadowMapJobHeader* header = CreateShadowMapJobHeader(CameraData(), light, nullptr, m_Receivers, Settings(1), GetGraphicsCaps());
            if (header != nullptr)
            {
                AddCaster(*header, At(Vector3f(0, 1, 3)));
                ExecuteShadowMapPrepareJob(*header);
            }
            return header;
        }
        // The forward loop's temporaries go back to the pool.
        static void ReleaseLoopTemporariesToThePool()
        {
            // Starts from the steps currently installed and replaces a single one, so the rest of
            // the loop's behaviour stays as the base fixture set it up. The lambda captures
            // nothing because it has to be usable as a plain function.
            RenderLoopCameraSteps steps = GetRenderLoopCameraSteps();
            steps.releaseTempBuffer = [](RenderTexture* texture) { GetRenderBufferManager().ReleaseTempBuffer(texture); };
            SetRenderLoopCameraSteps(steps);
        }

        std::vector<std::string> DeviceCalls(const char* prefix) const
        {
            // Keeps the calls in the order they were made. Searching backwards from position 0 can
            // match at the very start alone, so this is a prefix test, and including the opening
            // bracket in the prefix keeps out calls whose names merely begin the same way.
            std::vector<std::string> calls;
            for (const std::string& call : m_Device.GetCalls())
                if (call.rfind(prefix, 0) == 0)
                    calls.push_back(call);
            return calls;
        }

        Shader* m_Caster = nullptr;
        Shader* m_NotCaster = nullptr;
        MinMaxAABB m_Receivers;
        bool m_OwnsPool = false;
        std::vector<ShadowMapJobHeader*> m_Headers;
        std::vector<RenderTexture*> m_Maps;
        std::deque<RenderNodeMaterialInfo> m_Infos;
        std::deque<int32_t> m_SubsetStore;
    };
}

TEST_F(ShadowMapRenderingTest, TwoCascadesPutEachCastersShadowOnTheGroundBelowItInItsTile)
{
    const ShadowCullData camera = CameraData();
    ShadowMapJobHeader* header = Create(camera, Sun(), Settings(2));
    ASSERT_NE(nullptr, header);
    // 3.8 x 200 pixels gives 1024; two cascades side by side halve the height.
    EXPECT_EQ(1024, header->width);
    EXPECT_EQ(512, header->height);
    // The directional map uses format 3, one of the formats enabled in SetUp; the point light's
    // cube map is expected to use 0.
    EXPECT_EQ(3, header->format);
    const Vector3f nearCaster(0, 1, 3), farCaster(0.5f, 1, 15);
    AddCaster(*header, At(nearCaster));
    AddCaster(*header, At(farCaster));
    ExecuteShadowMapPrepareJob(*header);
    ASSERT_EQ(2u, header->casters.size());
    ASSERT_EQ(2, header->splits.count);
    EXPECT_TRUE(header->cascades[0].valid);
    EXPECT_TRUE(header->cascades[1].valid);
    // The mask has bit c set for cascade c, so 1 means the near caster is seen by cascade 0 alone
    // and 2 means the far caster is seen by cascade 1 alone. Neither is drawn into both tiles.
    EXPECT_EQ(1u, header->casters[0].visibleCascades);
    EXPECT_EQ(2u, header->casters[1].visibleCascades);

    struct Case
    {
        int cascade;
        Vector3f caster;
        float tileMinX, tileMaxX;
    };
    // With two cascades side by side, each takes half of the map's width and the full height. The
    // world-to-shadow matrix already contains the tile's offset, so the near caster must land at x
    // between 0 and 0.5 and the far one between 0.5 and 1, while y may use the whole 0 to 1.
    const Case cases[] = {{0, nearCaster, 0.0f, 0.5f}, {1, farCaster, 0.5f, 1.0f}};
    for (const Case& c : cases)
    {
        const Matrix4x4f& m = header->worldToShadow[c.cascade];
        const Vector3f onMap = Project(m, c.caster);
        const Vector3f ground = Project(m, Vector3f(c.caster.x, 0.0f, c.caster.z));
        EXPECT_GT(onMap.x, c.tileMinX) << c.cascade;
        EXPECT_LT(onMap.x, c.tileMaxX) << c.cascade;
        EXPECT_GT(onMap.y, 0.0f) << c.cascade;
        EXPECT_LT(onMap.y, 1.0f) << c.cascade;
        // Straight below: the same texel, farther from the light.
        EXPECT_NEAR(onMap.x, ground.x, 1e-4f) << c.cascade;
        EXPECT_NEAR(onMap.y, ground.y, 1e-4f) << c.cascade;
        // Depth grows away from the light: the caster at y = 1 is nearer to the sun than the
        // ground at y = 0 under it. If the axis were flipped, the ground would count as the
        // occluder and the caster as shadowed.
        EXPECT_LT(onMap.z, ground.z) << c.cascade;
        EXPECT_GE(onMap.z, 0.0f) << c.cascade;
        EXPECT_LE(ground.z, 1.0f) << c.cascade;
    }
    // Slots past the count copy the first valid cascade.
    for (int c = 2; c < 4; ++c)
        for (int e = 0; e < 16; ++e)
            EXPECT_EQ(header->worldToShadow[0][e], header->worldToShadow[c][e]) << c;
    // Split spheres of unused cascades stay empty.
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), header->splitSpheres[3].w);
}

TEST_F(ShadowMapRenderingTest, CascadeSetUpFollowsTheCameraAndTheCasters)
{
    struct Case
    {
        const char* what;
        bool orthographic;
        int cascades;
        bool withCaster;
        int count;
        bool valid;
    };
    // The orthographic case asks for four cascades and must still get one. In the last case the
    // split count stays 2 although nothing casts, because the splits belong to the header's
    // creation, while the matrices are filled in by the prepare job and stay invalid without
    // casters.
    const Case cases[] = {
        {"orthographic camera gets one cascade", true, 4, true, 1, true},
        {"four cascades in a 2 x 2 grid", false, 4, true, 4, true},
        {"no caster, no matrices", false, 2, false, 2, false},
    };
    for (const Case& c : cases)
    {
        // Must come before CameraData, which computes the culling planes from the camera as it is
        // at that moment. Changing the projection afterwards would leave planes of the previous
        // case in the header.
        m_Camera->SetOrthographic(c.orthographic);
        ShadowMapJobHeader* header = Create(CameraData(), Sun(), Settings(c.cascades));
        ASSERT_NE(nullptr, header) << c.what;
        if (c.withCaster)
            AddCaster(*header, At(Vector3f(0, 1, 3)));
        else
            AddCaster(*header, Caster{Vector3f(0, 1, 3), m_NotCaster, 1, kShadowCastingOn, 0.0f, 0});
        ExecuteShadowMapPrepareJob(*header);
        EXPECT_EQ(c.count, header->splits.count) << c.what;
        EXPECT_EQ(c.valid, header->cascades[0].valid) << c.what;
        EXPECT_EQ(c.withCaster ? 1u : 0u, header->casters.size()) << c.what;
        // Four cascades fill two columns and two rows, so a tile is half the map's width. A map
        // 1024 wide would have tiles of 512.
        if (c.count == 4)
        {
            EXPECT_EQ(2, header->gridColumns);
            EXPECT_EQ(2, header->gridRows);
            EXPECT_EQ(header->width / 2, header->tileWidth);
        }
    }
    m_Camera->SetOrthographic(false);
}

TEST_F(ShadowMapRenderingTest, InViewCasterBoundsHoldTheCastersTheCameraSeesOrElseEveryCaster)
{
    // The camera at the origin looks along +z. (-5, 1, 3) lies inside the box
    // of the three casters the camera sees but outside its view, both before
    // and after that box has grown around it.
    struct Case
    {
        const char* what;
        std::vector<Vector3f> casters;
        Vector3f min, max;
    };
    // First case: the casters in view are at (-5, 1, 15), (5, 1, 15) and (0, 1, 1.5), and widening
    // by 0.5 gives x from -5.5 to 5.5 and z from 1 to 15.5. Had the one at z = -10 counted, the
    // minimum z would be -10.5. Second case: nothing is in view, so both casters count, giving x
    // from -0.5 to 3.5 and z from -20.5 to -9.5.
    const Case cases[] = {
        {"casters in view, one out of view inside their box, one behind",
         {Vector3f(-5, 1, 3), Vector3f(-5, 1, 15), Vector3f(5, 1, 15), Vector3f(0, 1, 1.5f), Vector3f(-5, 1, 3), Vector3f(0, 1, -10)},
         Vector3f(-5.5f, 0.5f, 1.0f), Vector3f(5.5f, 1.5f, 15.5f)},
        {"no caster in view", {Vector3f(0, 1, -10), Vector3f(3, 1, -20)}, Vector3f(-0.5f, 0.5f, -20.5f), Vector3f(3.5f, 1.5f, -9.5f)},
    };
    for (const Case& c : cases)
    {
        ShadowMapJobHeader* header = Create(CameraData(), Sun(), Settings(1));
        ASSERT_NE(nullptr, header) << c.what;
        for (const Vector3f& position : c.casters)
            AddCaster(*header, At(position));
        ExecuteShadowMapPrepareJob(*header);
        // Casters outside the view stay in the list, since something the camera does not see can
        // still throw a shadow into what it does see. Being in view affects the bounds checked
        // below, not whether a caster is kept.
        ASSERT_EQ(c.casters.size(), header->casters.size()) << c.what;
        const MinMaxAABB& bounds = header->casterBoundsInView;
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_FLOAT_EQ(c.min[axis], bounds.GetMin()[axis]) << c.what << ", axis " << axis;
            EXPECT_FLOAT_EQ(c.max[axis], bounds.GetMax()[axis]) << c.what << ", axis " << axis;
        }
    }
}

TEST_F(ShadowMapRenderingTest, EachCastersPartsComeFromItsOwnMaterialAmongMoreMaterialsThanTheChoicesKept)
{
    // 40 materials, every third without a shadow-caster pass, met twice in turn.
    const int kMaterials = 40;
    // Of keys 0 to 39, the 14 multiples of 3 get the shader without a caster pass, which leaves 26
    // casting nodes in a round and 52 in all. A single cascade and one shared position keep
    // everything but the material the same.
    ShadowMapJobHeader* header = Create(CameraData(), Sun(), Settings(1));
    ASSERT_NE(nullptr, header);
    std::vector<uint32_t> expectedNodes;
    for (int round = 0; round < 2; ++round)
        for (int m = 0; m < kMaterials; ++m)
        {
            const bool casts = m % 3 != 0;
            // The second round repeats the keys 1000 to 1039 but with new material objects. A
            // choice remembered from the first round may be reused, yet the part must still point
            // to the material of its own node.
            const uint32_t node = AddCaster(*header, Caster{Vector3f(0, 1, 3), casts ? m_Caster : m_NotCaster, 1000 + m, kShadowCastingOn, 0.0f, 0});
            if (casts)
                expectedNodes.push_back(node);
        }
    ExecuteShadowMapPrepareJob(*header);
    ASSERT_EQ(expectedNodes.size(), header->casters.size());
    for (size_t i = 0; i < expectedNodes.size(); ++i)
    {
        const ShadowCasterData& caster = header->casters[i];
        // Casters follow node order with the rejected nodes left out, so the index of a caster and
        // that of its node drift apart: the first caster already belongs to the second node,
        // because key 1000 does not cast.
        EXPECT_EQ(int32_t(expectedNodes[i]), caster.nodeIndex);
        ASSERT_EQ(1, caster.partsEnd - caster.partsBegin);
        const ShadowCasterPartData& part = header->parts[size_t(caster.partsBegin)];
        EXPECT_EQ(header->renderNodeQueue.GetNode(uint32_t(caster.nodeIndex)).materials[0].sharedMaterialData, part.material);
        EXPECT_EQ(m_Caster, part.shader);
    }
}

TEST_F(ShadowMapRenderingTest, SpotAndPointMatricesLookFromTheLight)
{
    const ShadowCullData camera = CameraData();
    // A spot 10 above the ground shining down: its axis meets the map's centre.
    ActiveLight spot = Light(kLightSpot, Vector3f(0, 10, 5), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0));
    ShadowMapJobHeader* spotHeader = Create(camera, spot, Settings(1));
    ASSERT_NE(nullptr, spotHeader);
    EXPECT_FALSE(spotHeader->cube);
    AddCaster(*spotHeader, At(Vector3f(0, 1, 5)));
    ExecuteShadowMapPrepareJob(*spotHeader);
    // This point is on the spot's axis, halfway between the light at y = 10 and the ground. Lying
    // on the axis puts it at (0.5, 0.5), since world-to-shadow yields 0 to 1 across the map, and
    // being 5 away from a light of range 20 puts its depth strictly inside 0 to 1.
    const Vector3f onAxis = Project(spotHeader->worldToShadow[0], Vector3f(0, 5, 5));
    EXPECT_NEAR(0.5f, onAxis.x, 1e-4f);
    EXPECT_NEAR(0.5f, onAxis.y, 1e-4f);
    EXPECT_GT(onAxis.z, 0.0f);
    EXPECT_LT(onAxis.z, 1.0f);

    ActiveLight point = Light(kLightPoint, Vector3f(0, 5, 5), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1));
    ShadowMapJobHeader* pointHeader = Create(camera, point, Settings(1));
    ASSERT_NE(nullptr, pointHeader);
    EXPECT_TRUE(pointHeader->cube);
    EXPECT_EQ(0, pointHeader->format);
    AddCaster(*pointHeader, At(Vector3f(0, 1, 5)));
    ExecuteShadowMapPrepareJob(*pointHeader);
    // Faces in cube-map order +x, -x, +y, -y, +z, -z, each looking along its axis.
    const Vector3f expectedDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f)
    {
        EXPECT_EQ(expectedDirections[f], pointHeader->faceDirections[f]) << f;
        // The multiplication appends on the right, giving projection times view, so a point goes
        // through the view first. Starting from the view matrix instead would apply them in the
        // wrong order.
        Matrix4x4f viewProjection = pointHeader->faceProjections[f];
        viewProjection *= pointHeader->faceViews[f];
        // A point along the face's direction lands in the middle of the face, inside its depth range.
        const Vector3f centre = Project(viewProjection, point.position + pointHeader->faceDirections[f] * 5.0f);
        // Here the middle is 0 and not 0.5 because the raw projection and view are used, without
        // the step that maps -1..1 to 0..1 as in world-to-shadow. The depth limits of -1 and 1
        // below follow from the same convention.
        EXPECT_NEAR(0.0f, centre.x, 1e-4f) << f;
        EXPECT_NEAR(0.0f, centre.y, 1e-4f) << f;
        EXPECT_GT(centre.z, -1.0f) << f;
        EXPECT_LT(centre.z, 1.0f) << f;
    }
}

TEST_F(ShadowMapRenderingTest, ASingleCascadeRendersSortedCastersWithBiasScissorAndFade)
{
    ShadowMapJobHeader* header = Create(CameraData(), Sun(), Settings(1));
    ASSERT_NE(nullptr, header);
    // Material 7 before 9 whatever the order of the nodes; the two-sided caster sorts last.
    AddCaster(*header, Caster{Vector3f(0, 1, 4), m_Caster, 9, kShadowCastingOn, 0.0f, 0});
    AddCaster(*header, Caster{Vector3f(1, 1, 4), m_Caster, 7, kShadowCastingOn, 0.5f, 0});
    // Has the lowest key of the four, 3, and would be drawn first if the key alone decided. Coming
    // out last shows that being two-sided outweighs the material in the sort.
    AddCaster(*header, Caster{Vector3f(2, 1, 4), m_Caster, 3, kShadowCastingTwoSided, 0.0f, 0});
    AddCaster(*header, Caster{Vector3f(3, 1, 4), m_Caster, 8, kShadowCastingOn, 0.0f, 5});
    ExecuteShadowMapPrepareJob(*header);
    ASSERT_EQ(4u, header->casters.size());
    // Drops what creation and preparation recorded, so that the exact call lists checked below
    // describe the rendering and nothing else.
    m_Device.ClearCalls();

    ShaderPassContext context;
    RenderTexture* map = RenderShadowMaps(header, context);
    ASSERT_NE(nullptr, map);
    // The returned map is a pooled temporary that now belongs to the caller; listing it makes
    // TearDown give it back. The header is not consumed by the rendering and is still read below
    // for its size and matrices.
    m_Maps.push_back(map);
    EXPECT_EQ(std::string("Shadowmap"), map->GetName());
    EXPECT_EQ(header->width, map->GetWidth());

    const std::vector<std::string> clears = DeviceCalls("Clear(");
    ASSERT_FALSE(clears.empty());
    EXPECT_EQ("Clear(7,1,1,1,1,1,0)", clears.front());
    const int size = header->width;
    // The scissor leaves a border of one texel on all four sides, so casters cannot write there
    // and the border keeps its clear value. A map 1024 wide gets the rectangle 1, 1, 1022, 1022.
    // The list has one element, so the rectangle is set once for all the casters.
    EXPECT_EQ(std::vector<std::string>{"SetScissorRect(1,1," + std::to_string(size - 2) + "," + std::to_string(size - 2) + ")"},
              DeviceCalls("SetScissorRect("));
    EXPECT_EQ(1u, DeviceCalls("DisableScissor").size());
    // One pair of calls is enough because the two-sided caster sorts last: culling is forced to 0
    // for it and set back to -1 afterwards. If two-sided casters were mixed with the others, the
    // mode would have to switch back and forth.
    EXPECT_EQ(std::vector<std::string>({"SetForceCullMode(0)", "SetForceCullMode(-1)"}), DeviceCalls("SetForceCullMode("));

    const std::vector<ShadowDraw>& draws = ShadowDraws();
    ASSERT_EQ(4u, draws.size());
    // Node numbers in drawing order. The keys are 9, 7, 3 and 8 for nodes 0 to 3, so 7, 8, 9 gives
    // nodes 1, 3, 0, and the two-sided node 2 follows.
    const uint32_t order[] = {1, 3, 0, 2};
    const ShadowCascadeData& cascade = header->cascades[0];
    // The depth scale of an orthographic projection whose depth runs over 2 units. The light's
    // bias of 0.05 is a world distance, so multiplied by this scale it becomes a depth offset:
    // with far minus near equal to 20 the scale is -0.1 and the expected x is 0.005.
    const float p22 = -2.0f / (cascade.projectionFar - cascade.projectionNear);
    // The normal offset is measured in texels, taking the larger side so that it suffices in both
    // directions. With a texel of 0.02 world units the expected z is 0.4 x 0.02 = 0.008.
    const float texel = std::max(cascade.texelSize.x, cascade.texelSize.y);
    for (size_t i = 0; i < draws.size(); ++i)
    {
        const ShadowDraw& d = draws[i];
        EXPECT_EQ(order[i], d.node) << i;
        EXPECT_EQ(1.0f, d.depthBias) << i;
        EXPECT_EQ(1.0f, d.slopeBias) << i;
        EXPECT_EQ(RectInt(0, 0, size, size), d.viewport) << i;
        EXPECT_NEAR(-0.05f * p22, d.shadowBias.x, 1e-6f) << i;
        EXPECT_EQ(1.0f, d.shadowBias.y) << i;
        // Renderer type 5 has no normals: no normal-offset bias.
        EXPECT_NEAR(d.node == 3 ? 0.0f : 0.4f * texel, d.shadowBias.z, 1e-6f) << i;
    }
    // The cross-fading caster sees its fade, the others none.
    EXPECT_EQ(Vector4f(0.5f, 0.5f, 0, 0), draws[0].lodFade);
    // The bias is device-wide state, so it has to be back at zero when the map is finished;
    // otherwise whatever is drawn next would be pushed in depth as well.
    EXPECT_EQ(0.0f, GetGfxDevice().GetGlobalDepthBias());
}

TEST_F(ShadowMapRenderingTest, NoCastersOrNoHeaderRenderNothing)
{
    ShaderPassContext context;
    EXPECT_EQ(nullptr, RenderShadowMaps(nullptr, context));
    ShadowMapJobHeader* header = Create(CameraData(), Sun(), Settings(1));
    ASSERT_NE(nullptr, header);
    // The queue holds a node, but its shader has no caster pass, so preparation finds no casters.
    // The header exists and is valid input, and rendering it must still return null without
    // drawing.
    AddCaster(*header, Caster{Vector3f(0, 1, 3), m_NotCaster, 1, kShadowCastingOn, 0.0f, 0});
    ExecuteShadowMapPrepareJob(*header);
    EXPECT_EQ(nullptr, RenderShadowMaps(header, context));
    EXPECT_TRUE(ShadowDraws().empty());

    // An invalid receivers box gives no header at all.
    MinMaxAABB invalid;
    // A default-constructed box encloses nothing and counts as invalid. The function is called
    // directly because the Create helper would pass the fixture's valid receivers instead.
    EXPECT_EQ(nullptr, CreateShadowMapJobHeader(CameraData(), Sun(), nullptr, invalid, Settings(1), GetGraphicsCaps()));
    // The results are left empty, so they hold no shadow data for the light, and preparation has
    // to answer null and not reach into them.
    CullResults results;
    EXPECT_EQ(nullptr, PrepareShadowMaps(results, Sun(), m_Receivers));
}

TEST_F(ShadowMapRenderingTest, APointLightClearsAndDrawsEveryCubeFace)
{
    ActiveLight point = Light(kLightPoint, Vector3f(0, 5, 5), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1));
    ShadowMapJobHeader* header = Create(CameraData(), point, Settings(1));
    ASSERT_NE(nullptr, header);
    // One caster on the light's -y side: only face 3 sees it.
    AddCaster(*header, At(Vector3f(0, 1, 5)));
    ExecuteShadowMapPrepareJob(*header);
    m_Device.ClearCalls();
    ShaderPassContext context;
    RenderTexture* map = RenderShadowMaps(header, context);
    ASSERT_NE(nullptr, map);
    m_Maps.push_back(map);
    // All six faces are cleared though a single one has something to draw. A face left out would
    // keep old contents from the pooled texture, and lookups in that direction would find shadows
    // that are not there.
    EXPECT_EQ(6u, DeviceCalls("Clear(3,1,1,1,1,1,0)").size());
    EXPECT_EQ(std::vector<std::string>({"SetUserBackfaceMode(true)", "SetUserBackfaceMode(false)"}), DeviceCalls("SetUserBackfaceMode("));
    // The caster lies at (0, -4, 0) from the light, which is straight along face 3. One draw in
    // total means casters are culled for each face and not drawn six times.
    ASSERT_EQ(1u, ShadowDraws().size());
    // Point and spot maps get twice the bias on devices with GL texture coordinates.
    EXPECT_NEAR(0.1f, ShadowDraws()[0].shadowBias.x, 1e-6f);
}

TEST_F(ShadowMapRenderingTest, ShadowKeywordsFollowTheLightTheShadowTypeAndTheMask)
{
    struct Case
    {
        const char* what;
        int lightType, shadowType, projection;
        bool screenSpace, softAllowed;
        const char* expected;
    };
    // The soft keyword needs both shadow type 2 and permission: the third case has the type but
    // lacks the permission. The split-sphere keyword needs a directional light with shadows and
    // projection 1, so the hard spot does not get it despite its projection of 1, and neither does
    // the sun of shadow type 0, which keeps the screen keyword alone.
    const Case cases[] = {
        {"hard spot", kLightSpot, 1, 1, false, true, "SHADOWS_DEPTH"},
        {"soft point", kLightPoint, 2, 0, false, true, "SHADOWS_CUBE SHADOWS_SOFT"},
        {"soft point, soft not allowed", kLightPoint, 2, 0, false, false, "SHADOWS_CUBE"},
        {"stable-fit sun, screen space", kLightDirectional, 1, 1, true, true, "SHADOWS_SCREEN SHADOWS_SPLIT_SPHERES"},
        {"close-fit sun into its map", kLightDirectional, 2, 0, false, true, "SHADOWS_DEPTH SHADOWS_SOFT"},
        {"sun without shadows", kLightDirectional, 0, 1, true, true, "SHADOWS_SCREEN"},
    };
    for (const Case& c : cases)
    {
        ShaderPassContext context;
        // Left over from a previous light: must not survive.
        context.keywords.Enable(keywords::Create("SHADOWS_CUBE"));
        context.keywords.Enable(keywords::Create("SHADOWS_SOFT"));
        SetShadowsKeywords(context, c.lightType, c.shadowType, c.projection, c.screenSpace, c.softAllowed);
        KorviStr names;
        keywords::KeywordSetToString(context.keywords, names);
        // The whole set is compared as one string, so a keyword too many fails just as a missing
        // one does. That is how the two left over from the previous light would show up.
        EXPECT_EQ(std::string(c.expected), std::string(names.c_str())) << c.what;
        SetNoShadowsKeywords(context);
        keywords::KeywordSetToString(context.keywords, names);
        EXPECT_EQ(std::string(), std::string(names.c_str())) << c.what;
    }
}

TEST_F(ShadowMapRenderingTest, CascadeParametersReachTheDeviceTable)
{
    Matrix4x4f matrices[4];
    for (int c = 0; c < 4; ++c)
        matrices[c].SetScale(Vector3f(1.0f / float(c + 1), 1, 1));
    // Five distances bound four cascades: cascade c runs from entry c to entry c + 1, so cascade 2
    // covers 10 to 20. The near vector takes entries 0 to 3 and the far vector entries 1 to 4.
    const float splits[5] = {0.3f, 5, 10, 20, 40};
    // The fourth component is already the squared radius, as in the header, so the radii 2, 3, 4
    // and 5 appear as 4, 9, 16 and 25. They are gathered into one vector unchanged; squaring them
    // again would be wrong.
    const Vector4f spheres[4] = {Vector4f(0, 0, 1, 4), Vector4f(0, 0, 2, 9), Vector4f(0, 0, 3, 16), Vector4f(0, 0, 4, 25)};
    ShaderPassContext context;
    SetCascadedShadowShaderParams(matrices, 4, splits, spheres, context);
    const BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    EXPECT_EQ(Vector4f(0.3f, 5, 10, 20), values.vectors[kShadowVecLightSplitsNear]);
    EXPECT_EQ(Vector4f(5, 10, 20, 40), values.vectors[kShadowVecLightSplitsFar]);
    EXPECT_EQ(Vector4f(4, 9, 16, 25), values.vectors[kShadowVecSplitSqRadii]);
    EXPECT_EQ(spheres[2], values.vectors[kShadowVecSplitSpheres0 + 2]);
    EXPECT_EQ(matrices[3].Get(0, 0), values.matrices[kShadowMatWorldToShadow0 + 3].Get(0, 0));
    // Scales are relative to cascade 0. The matrices scale x by 1, 1/2, 1/3 and 1/4, so the second
    // entry is 1 / (1/2) = 2 and the fourth 1 / (1/4) = 4.
    const Vector4f scales = values.vectors[kShadowVecCascadeScales];
    EXPECT_EQ(1.0f, scales.x);
    EXPECT_NEAR(2.0f, scales.y, 1e-4f);
    EXPECT_NEAR(4.0f, scales.w, 1e-4f);
    const int single = keywords::Create("SHADOWS_SINGLE_CASCADE");
    EXPECT_FALSE(context.keywords.IsEnabled(single));
    // The same context is used again with a count of 1, so the keyword has to be switched by the
    // call itself: off after four cascades, on after one.
    SetCascadedShadowShaderParams(matrices, 1, splits, spheres, context);
    EXPECT_TRUE(context.keywords.IsEnabled(single));
}

TEST_F(ShadowMapRenderingTest, WithoutTheScreenSpaceShaderTheMaskIsNullAndTheErrorLoggedOnce)
{
    // Drops any screen-space material an earlier test may have built, so that the call below has
    // to look for the shader and fails to find it.
    CleanupScreenSpaceShadowMaterial();
    LogCapture log;
    ShaderPassContext context;
    RenderNodeQueue queue(kMemTempAlloc);
    for (int i = 0; i < 2; ++i)
    {
        RenderTexture* map = GetRenderBufferManager().GetTempBuffer(64, 64, RenderTexture::kDepth16, 3, 0, kRTReadWriteLinear);
        ASSERT_NE(nullptr, map);
        // Counted while the map is taken. The function owns the map it is passed even when it
        // fails, so one fewer must be taken afterwards and the caller must not release it again.
        // That is also why each round gets a new map.
        const size_t taken = GetRenderBufferManager().GetTakenBuffers().size();
        EXPECT_EQ(nullptr, ComputeScreenSpaceShadowMap(*m_Camera, nullptr, map, 1, 0, context, queue));
        // The shadow map went back to the pool.
        EXPECT_EQ(taken - 1, GetRenderBufferManager().GetTakenBuffers().size());
    }
    const std::string text = log.Text();
    const std::string message = "Screenspace cascaded shadow map support is disabled in graphics settings";
    ASSERT_NE(std::string::npos, text.find(message)) << text;
    // Searching again from one character past the first match finds a second message if there is
    // one. Two rounds have failed by now, so its absence shows the error is not repeated for each
    // frame.
    EXPECT_EQ(std::string::npos, text.find(message, text.find(message) + 1)) << text;
    CleanupScreenSpaceShadowMaterial();
}

TEST_F(ShadowMapRenderingTest, TheForwardLoopKeepsALightsFirstMapAndReleasesTheOneTheCacheRefuses)
{
    ActiveLight sun = SunOfALight();
    ASSERT_NE(nullptr, sun.light);
    const int32_t key = GetShadowMapCacheKey(sun);
    ASSERT_NE(0, key);

    ReleaseLoopTemporariesToThePool();
    BeginRender();
    // The loop stores finished maps in the cache its context points to. Using the fixture's cache
    // here lets the test look the map up and clear it by itself, as a camera would.
    Context().m_ShadowMapCache = &m_ShadowMapCache;
    ForwardShaderRenderLoop* loop = new ForwardShaderRenderLoop(Context());
    const size_t takenBefore = GetRenderBufferManager().GetTakenBuffers().size();
    ShaderPassContext context;
    // The same light rendered twice in one frame (a second camera of the
    // same cache would find the first map; here both reach the store).
    RenderTexture* maps[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        // The cached map is deliberately left unset in both rounds, so the second round renders
        // again and not reuses the first result. That is what brings two maps to the same key.
        ForwardShadowMap map;
        map.light = &sun;
        map.jobHeader = PrepareOneCasterMap(sun);
        ASSERT_NE(nullptr, map.jobHeader);
        loop->RenderLightShadowMaps(map, false, context);
        ASSERT_NE(nullptr, map.texture) << i;
        maps[i] = map.texture;
        // The flag says who has to return the texture. In round 0 the cache accepted the map and
        // will release it, so the loop must not; in round 1 the store was refused and the map
        // stays with the loop.
        EXPECT_EQ(i == 1, map.ownsTempTexture) << i;
        loop->m_AdditionalShadowMaps.push_back(map);
    }
    // The first map is still taken when the second is requested, so the pool cannot hand out the
    // same texture twice.
    ASSERT_NE(maps[0], maps[1]);
    const ShadowCachingData* cached = FindShadowMapInCache(&m_ShadowMapCache, key);
    ASSERT_NE(nullptr, cached);
    EXPECT_EQ(maps[0], cached->shadowMap);
    EXPECT_EQ(1, cached->cascadeCount);
    EXPECT_EQ(takenBefore + 2, GetRenderBufferManager().GetTakenBuffers().size());

    // After rendering the refused map is back in the pool; the cache still holds the first until the camera clears it.
    loop->CleanupAfterRendering();
    // The count goes from two above the baseline to one: cleaning up returns the refused map
    // alone. Returning both would leave the cache with a texture the pool could give to someone
    // else.
    EXPECT_EQ(takenBefore + 1, GetRenderBufferManager().GetTakenBuffers().size());
    ClearShadowMapCache(&m_ShadowMapCache);
    EXPECT_EQ(takenBefore, GetRenderBufferManager().GetTakenBuffers().size());
}

TEST_F(ShadowMapRenderingTest, InStereoEachEyeCollectsItsOwnMaskFromTheOneCachedMap)
{
    ActiveLight sun = SunOfALight();
    ASSERT_NE(nullptr, sun.light);
    const int32_t key = GetShadowMapCacheKey(sun);
    ASSERT_NE(0, key);

    // Directional shadows collected into a screen-space mask, as cascaded
    // shadows are, by a stand-in screen-space shader.
    GraphicsSettings* graphics = ProduceForTests<GraphicsSettings>();
    // Selects the route by which the directional map is collected into a mask and not sampled
    // directly. Without it the loop's texture would be the map itself and there would be no
    // per-eye mask to check.
    graphics->GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps = true;
    graphics->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader = PPtr<Shader>(MakeShaderWithModes({ Prismel::kLightModeAlways }));
    ManagerSlotScope graphicsSlot(ManagerContext::kGraphicsSettings, graphics);
    CleanupScreenSpaceShadowMaterial();
    RecordingVRDevice vr;
    vr.active = true;
    vr.stereoRendering = true;
    SetIVRDevice(&vr);
    m_Camera->SetStereoTargetEye(Camera::kTargetEyeBoth);
    ASSERT_TRUE(m_Camera->GetStereoEnabled());
    // A mask takes the size of the camera being rendered.
    ASSERT_NE(nullptr, GetRenderManagerPtr());
    GetRenderManager().SetCurrentCamera(m_Camera);

    ReleaseLoopTemporariesToThePool();
    BeginRender();
    Context().m_ShadowMapCache = &m_ShadowMapCache;
    const size_t takenBefore = GetRenderBufferManager().GetTakenBuffers().size();
    ShaderPassContext context;
    // The left eye renders the map, the right eye finds it in the cache;
    // each sees the scene from its own place, so each collects its own mask.
    for (int eye = 0; eye < 2; ++eye)
    {
        SCOPED_TRACE(eye);
        ForwardShaderRenderLoop* loop = new ForwardShaderRenderLoop(Context());
        ForwardShadowMap map;
        map.light = &sun;
        // Looked up before rendering, as the loop's caller would do. The first eye finds nothing
        // and has to prepare a header; the second finds the map and goes on without one.
        map.cachedShadowMap = FindShadowMapInCache(&m_ShadowMapCache, key);
        ASSERT_EQ(eye == 1, map.cachedShadowMap != nullptr);
        if (map.cachedShadowMap == nullptr)
        {
            map.jobHeader = PrepareOneCasterMap(sun);
            ASSERT_NE(nullptr, map.jobHeader);
        }
        loop->RenderLightShadowMaps(map, false, context);
        const ShadowCachingData* cached = FindShadowMapInCache(&m_ShadowMapCache, key);
        ASSERT_NE(nullptr, cached);
        ASSERT_NE(nullptr, cached->shadowMap);
        ASSERT_NE(nullptr, map.texture) << "the eye's mask";
        EXPECT_NE(cached->shadowMap, map.texture) << "the cache keeps the map, not a mask of one eye";
        EXPECT_TRUE(map.ownsTempTexture) << "the eye's mask goes back after its render";
        // Two are taken in both rounds: first the new map and the left mask, then the cached map
        // and the right mask. The count does not rise to three because the left eye's mask went
        // back at the end of its round.
        EXPECT_EQ(takenBefore + 2, GetRenderBufferManager().GetTakenBuffers().size()) << "the map and this eye's mask";
        loop->m_AdditionalShadowMaps.push_back(map);
        loop->CleanupAfterRendering();
        EXPECT_EQ(takenBefore + 1, GetRenderBufferManager().GetTakenBuffers().size()) << "the cached map until the camera clears it";
    }
    ClearShadowMapCache(&m_ShadowMapCache);
    EXPECT_EQ(takenBefore, GetRenderBufferManager().GetTakenBuffers().size()) << "nothing of the two eyes is left taken";
    // Undoes the global set-up in the order of dependence. The VR device is a local object, so the
    // global pointer to it must be cleared before the test returns, and the material is dropped
    // before the graphics settings are destroyed.
    GetRenderManager().SetCurrentCamera(nullptr);
    m_Camera->SetStereoTargetEye(Camera::kTargetEyeNone);
    SetIVRDevice(nullptr);
    CleanupScreenSpaceShadowMaterial();
    DestroySingleObject(graphics);
}

namespace
{
    // What a shadow-caster callback of one renderer type received.
    struct CasterCallbackCall
    {
        int type;
        std::vector<BaseRenderer*> casters;
        const Camera* camera;
        // Kept by value, since the matrix arrives as a reference that need not outlive the
        // callback. The camera is kept as a pointer because the test merely compares its identity.
        Matrix4x4f worldToLocal;
    };
    std::vector<CasterCallbackCall>& CasterCallbackCalls()
    {
        static std::vector<CasterCallbackCall> s_Calls;
        return s_Calls;
    }
    // The callback's parameters do not say which renderer type it was called for, so each type
    // gets its own instance with the type built in. The same instance must be named to unregister
    // it.
    template<int Type>
    void RecordCasterCallback(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& worldToLocal)
    {
        // Copies the pointers out of the caller's array, which may be temporary. A count of zero
        // gives an empty list, so a call without casters is still recorded as a call.
        CasterCallbackCalls().push_back(CasterCallbackCall{Type, std::vector<BaseRenderer*>(renderers, renderers + count), &camera, worldToLocal});
    }
    int s_CullingOutputsSeen = 0;
    const IndexList* s_CullingOutputVisible = nullptr;
    void RecordShadowCullingOutput(const IndexList* visible, const RendererCullData*)
    {
        ++s_CullingOutputsSeen;
        s_CullingOutputVisible = visible;
    }
}

TEST_F(ShadowMapRenderingTest, PreparingAMapTellsTheShadowCullingCallbacksAndEachCasterTypeItsVisibleCasters)
{
    // Two mesh renderers and a sprite renderer in the dynamic list, a third
    // mesh renderer in the camera's intermediate list; the light sees the
    // first mesh, the sprite and the third mesh.
    std::vector<SceneNode> dynamicNodes(3), intermediateNodes(1);
    const char* const components[4] = {"MeshRenderer", "MeshRenderer", "SpriteRenderer", "MeshRenderer"};
    std::vector<BaseRenderer*> renderers;
    for (const char* component : components)
    {
        GameObject& object = CreateGameObject("Caster", "Transform", component, nullptr);
        m_Objects.push_back(&object);
        renderers.push_back(object.QueryComponent<Renderer>());
        ASSERT_NE(nullptr, renderers.back());
    }
    ASSERT_EQ(int(kRendererMesh), renderers[0]->GetRendererType());
    ASSERT_EQ(int(kRendererSprite), renderers[2]->GetRendererType());
    for (int i = 0; i < 3; ++i)
        dynamicNodes[size_t(i)].renderer = renderers[size_t(i)];
    intermediateNodes[0].renderer = renderers[3];
    CullResults results;
    results.sceneCullParameters.renderers[kDynamicRenderers] = RendererCullData{nullptr, dynamicNodes.data(), 3};
    results.sceneCullParameters.renderers[kCameraIntermediateRenderers] = RendererCullData{nullptr, intermediateNodes.data(), 1};
    // The cull data points into the results and the results point back at the cull data. Both are
    // locals here, so the links have to be taken apart again before the results are destroyed.
    ShadowCullData cullData = CameraData();
    cullData.sceneCullParameters = &results.sceneCullParameters;
    results.shadowCullData = &cullData;
    results.shadowedLights.resize_initialized(1);
    ShadowedLight& shadowed = results.shadowedLights[0];
    // The entries are indices into the matching node list, not into the renderers array. In the
    // dynamic list 0 and 2 are the first mesh and the sprite, and index 0 of the intermediate list
    // is the third mesh; the second mesh is left out as not visible.
    uint32_t dynamicVisible[2] = {0, 2}, intermediateVisible[1] = {0};
    shadowed.cullingOutput.visible[kDynamicRenderers] = IndexList(dynamicVisible, 2, 2);
    shadowed.cullingOutput.visible[kCameraIntermediateRenderers] = IndexList(intermediateVisible, 1, 1);

    GameObject& sunObject = CreateGameObject("Sun", "Transform", "Light", nullptr);
    m_Objects.push_back(&sunObject);
    sunObject.GetComponentTransform().SetPosition(Vector3f(1, 2, 3));
    ActiveLight sun = Sun();
    sun.light = sunObject.QueryComponent<::Light>();
    sun.shadowedLightIndex = 0;
    // The light's data holds its own copy of the transform, so it is refreshed after the object
    // was moved. Without this the matrix given to the callbacks would not reflect the position (1,
    // 2, 3).
    sun.light->GetWritableLightData().UpdateTransform(sunObject.GetComponentTransform());
    GetRenderManager().SetCurrentCamera(m_Camera);

    RenderCallbacks& callbacks = RenderCallbacks::Get();
    // The choice of types covers both mismatches: sprites have a visible caster but no callback,
    // while lines have a callback but no caster.
    callbacks.shadowCullingOutputReady.Register(&RecordShadowCullingOutput);
    callbacks.shadowCasterCullingCallbacks[kRendererMesh].Register(&RecordCasterCallback<kRendererMesh>);
    callbacks.shadowCasterCullingCallbacks[kRendererLine].Register(&RecordCasterCallback<kRendererLine>);
    CasterCallbackCalls().clear();
    s_CullingOutputsSeen = 0;
    ShadowMapJobHeader* header = PrepareShadowMaps(results, sun, m_Receivers);
    if (header != nullptr)
        m_Headers.push_back(header);
    // The registry is global, so the callbacks are removed before the first check after the call.
    // A failing ASSERT returns from the test at once and would otherwise leave them registered for
    // later tests.
    callbacks.shadowCullingOutputReady.Unregister(&RecordShadowCullingOutput);
    callbacks.shadowCasterCullingCallbacks[kRendererMesh].Unregister(&RecordCasterCallback<kRendererMesh>);
    callbacks.shadowCasterCullingCallbacks[kRendererLine].Unregister(&RecordCasterCallback<kRendererLine>);
    GetRenderManager().SetCurrentCamera(nullptr);
    // The lists and the cull data are this test's, not the results' to free.
    results.shadowCullData = nullptr;
    // The index lists refer to arrays on this test's stack. Replacing them with empty ones before
    // the results go out of scope keeps the clean-up from touching that memory.
    for (IndexList& list : shadowed.cullingOutput.visible)
        list = IndexList();

    EXPECT_EQ(1, s_CullingOutputsSeen);
    // Compares the address of the light's array of lists with the pointer the callback received.
    // This still holds after the lists were emptied, because the array itself has not moved.
    EXPECT_EQ(shadowed.cullingOutput.visible, s_CullingOutputVisible);
    // Only the types with callbacks, in type order; a type with nothing visible hears of none.
    ASSERT_EQ(2u, CasterCallbackCalls().size());
    const CasterCallbackCall& mesh = CasterCallbackCalls()[0];
    EXPECT_EQ(int(kRendererMesh), mesh.type);
    // Visible casters of one type are gathered from both node lists into a single call, dynamic
    // before intermediate. The sprite is filtered out by type and the second mesh by visibility.
    EXPECT_EQ((std::vector<BaseRenderer*>{renderers[0], renderers[3]}), mesh.casters);
    EXPECT_EQ(m_Camera, mesh.camera);
    // The light is moved but not rotated, so the world origin seen from it is the negated
    // position. The light-to-world matrix would give (1, 2, 3) here.
    EXPECT_EQ(Vector3f(-1, -2, -3), mesh.worldToLocal.MultiplyPoint3(Vector3f::zero));
    EXPECT_EQ(int(kRendererLine), CasterCallbackCalls()[1].type);
    EXPECT_TRUE(CasterCallbackCalls()[1].casters.empty());
    CasterCallbackCalls().clear();
}
