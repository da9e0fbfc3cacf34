// The detail renderer on a 4 x 4-patch terrain of billboard grass seen by
// a camera at its south-west corner: which patches get built (all of them
// without collection, only the neighbourhood with it, released as the
// camera leaves), the patch range's rounding at a border, the per-mode
// wave properties, and what a missing billboard shader leaves out. The
// detail shaders are fixtures found by name through the script mapper.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace detail_renderer_tests
{
// Must equal the names the renderer looks up, in the order of its modes, because AddShaders uses
// the mode as the index.
const char* const kShaderNames[3] = {"Hidden/TerrainEngine/Details/BillboardWavingDoublePass", "Hidden/TerrainEngine/Details/Vertexlit",
                                     "Hidden/TerrainEngine/Details/WavingDoublePass"};

// Sets up one terrain whose detail cells all hold grass, along with the managers the renderer and
// camera need, and puts the screen manager back afterwards.
class DetailRendererTest : public ShaderObjectsTest
{
protected:
    DetailRendererTest() : ShaderObjectsTest(m_Device) {}
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        ShaderObjectsTest::SetUp();
        ReleaseScreenManager();
        // The creator is swapped between release and init, so the camera under test gets a fixed
        // 1280 x 720 screen.
        SetScreenManagerCreator([]() -> ScreenManager* { return new CameraTestScreen(1280, 720); });
        InitScreenManager();
        // The mapper is installed, and later removed, only if none was there before the test.
        m_OwnMapper = GetScriptMapperPtr() == nullptr;
        if (m_OwnMapper)
            InstallManager<ScriptMapper>(ManagerContext::kScriptMapper);
        // 33 samples over 32 units put the samples one unit apart; with 4 detail patches a side
        // each patch is 8 units wide.
        data = &objects.MakeTerrainData(33, Vector3f(32.0f, 2.0f, 32.0f));
        Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        texture->InitTexture(4, 4, kTexFormatRGBA32, 0);
        // Kept as an ID, so that TearDown can look the texture up and skip it if it has already
        // been destroyed.
        m_Texture = texture->GetInstanceID();
        DetailPrototype grass;
        grass.prototypeTexture = PPtr<Texture2D>(texture);
        grass.renderMode = kDetailBillboard;
        DetailDatabase& details = data->GetDetailDatabase();
        details.SetDetailPrototypes({grass});
        details.SetDetailResolution(4, 8);
        // A 1 in each of the 32 x 32 cells leaves no patch empty, which the counts of 16 in the
        // tests rely on.
        std::vector<int> ones(32 * 32, 1);
        details.SetLayer(0, 0, 32, 32, 0, ones.data());
    }
    void TearDown() override
    {
        // The cameras belong to objects, so their queued draws must be cleared before DestroyAll
        // takes them away.
        for (Camera* camera : m_Cameras)
            camera->ClearIntermediateRenderers();
        objects.DestroyAll();
        if (Object* texture = Object::IDToPointer(m_Texture))
            DestroySingleObject(texture);
        if (m_OwnMapper)
            RemoveManager(ManagerContext::kScriptMapper);
        ReleaseScreenManager();
        SetScreenManagerCreator(nullptr);
        InitScreenManager();
        ShaderObjectsTest::TearDown();
    }
    void AddShaders(bool billboard)
    {
        // Starting at mode 1 leaves just the billboard shader unregistered. The _Cutoff default of
        // 0.5 differs from the renderer's 0.375, so a test can tell which of them ended up in the
        // material.
        for (int mode = billboard ? 0 : 1; mode < 3; ++mode)
            GetScriptMapper().AddBuiltinShader(kShaderNames[mode], PPtr<Shader>(MakeShader(std::string("Shader \"") + kShaderNames[mode] +
                "\" { Properties { _MainTex (\"B\", 2D) = \"white\" {} _Cutoff (\"C\", Float) = 0.5 } SubShader { Pass { "
                "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }")));
    }
    Camera& MakeCameraAt(const Vector3f& position)
    {
        Camera& camera = *objects.MakeGameObject("Camera", position, "Camera").QueryComponent<Camera>();
        camera.SetFov(60.0f);
        m_Cameras.push_back(&camera);
        return camera;
    }
    // The distinct x of the cached patches, whether visible or not; rows collapse into one entry.
    static std::set<int> Columns(const DetailRenderer& renderer, int mode)
    {
        std::set<int> columns;
        for (const auto& entry : renderer.GetPatchCache(mode))
            columns.insert(entry.second.x);
        return columns;
    }

    GfxDeviceNull m_Device;
    TerrainTestObjects objects;
    TerrainData* data = nullptr;
    std::vector<Camera*> m_Cameras;
    int m_Texture = 0;
    bool m_OwnMapper = false;
};

TEST_F(DetailRendererTest, WithoutCollectionEveryPatchIsBuiltOnTheFirstFrameButOnlyNearOnesDraw)
{
    AddShaders(true);
    Camera& camera = MakeCameraAt(Vector3f(1.0f, 3.0f, 1.0f));
    DetailRenderer renderer{PPtr<TerrainData>(data), Vector3f::zero};
    // Distance 10 gives a reach of 3 patches, so the range spans the whole grid and it is the
    // distance and frustum tests that hide patches here.
    renderer.Render(&camera, 10.0f, 0, 1.0f, false);
    EXPECT_EQ(renderer.GetPatchCache(kDetailBillboard).size(), 16u) << "every non-empty patch";
    EXPECT_EQ(renderer.GetPatchCache(kDetailMeshLit).size(), 16u) << "attempted, empty for this mode";
    int visible = 0;
    for (const auto& entry : renderer.GetPatchCache(kDetailBillboard))
        visible += entry.second.isVisible ? 1 : 0;
    EXPECT_GT(visible, 0);
    EXPECT_LT(visible, 16) << "the far patches are out of reach";
    // The prototype is a billboard, so the other two modes have no meshes and add no draws to the
    // count.
    EXPECT_EQ(camera.GetIntermediateRenderers().GetRendererCount(), visible);
    // The count includes attempts without a mesh, so the second Render also shows that empty
    // patches are not tried again.
    const int built = renderer.GetBuildCount();
    renderer.Render(&camera, 10.0f, 0, 1.0f, false);
    EXPECT_EQ(renderer.GetBuildCount(), built) << "cached";
}

TEST_F(DetailRendererTest, WithCollectionOnlyTheNeighbourhoodIsBuiltAndLeftPatchesGoInTheSameFrame)
{
    AddShaders(true);
    Camera& camera = MakeCameraAt(Vector3f(1.0f, 3.0f, 1.0f));
    DetailRenderer renderer{PPtr<TerrainData>(data), Vector3f::zero};
    // With a view distance of 0 the reach is exactly 1, so the cached columns show the rounding of
    // the camera's index directly.
    renderer.Render(&camera, 0.0f, 0, 1.0f, true);
    EXPECT_EQ(Columns(renderer, kDetailBillboard), (std::set<int>{0, 1})) << "ix 0, reach 1";
    // 27 / 8 is 3.375, index 3; the range 2 to 4 is clamped to the last column, 3.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(27.0f, 3.0f, 27.0f));
    renderer.Render(&camera, 0.0f, 0, 1.0f, true);
    EXPECT_EQ(Columns(renderer, kDetailBillboard), (std::set<int>{2, 3})) << "the corner patches were released";
    // On the border between columns 0 and 1 the +0.5 rounds up.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(8.0f, 3.0f, 1.0f));
    // 8 / 8 is 1, so columns 0 to 2 are asked for.
    renderer.Render(&camera, 0.0f, 0, 1.0f, true);
    EXPECT_EQ(Columns(renderer, kDetailBillboard), (std::set<int>{0, 1, 2}));
    // 3.9 / 8 is 0.4875, which with the half added stays below 1 and gives index 0; from x = 4 on
    // it would be index 1.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(3.9f, 3.0f, 1.0f));
    renderer.Render(&camera, 0.0f, 0, 1.0f, true);
    EXPECT_EQ(Columns(renderer, kDetailBillboard), (std::set<int>{0, 1}));
}

TEST_F(DetailRendererTest, TheGrassModesBendAndTheVertexLitModeDoesNot)
{
    AddShaders(true);
    Camera& camera = MakeCameraAt(Vector3f(1.0f, 3.0f, 1.0f));
    DetailRenderer renderer{PPtr<TerrainData>(data), Vector3f::zero};
    renderer.Render(&camera, 10.0f, 0, 1.0f, true);
    // The bend is the grass amount times 6, so 3 stands for an amount of 0.5.
    EXPECT_EQ(renderer.GetLastWaveAndDistance(kDetailBillboard).z, 3.0f);
    EXPECT_EQ(renderer.GetLastWaveAndDistance(kDetailMeshGrass).z, 3.0f);
    EXPECT_EQ(renderer.GetLastWaveAndDistance(kDetailMeshLit).z, 0.0f);
    // The squared view distance, 10 * 10, which is sent for the unbending mode as well.
    EXPECT_EQ(renderer.GetLastWaveAndDistance(kDetailMeshLit).w, 100.0f);
    // The wave speed times 0.4, here 0.5 * 0.4.
    EXPECT_FLOAT_EQ(renderer.GetLastWaveAndDistance(kDetailMeshLit).y, 0.2f);
    ASSERT_NE(renderer.GetMaterial(kDetailBillboard), nullptr);
    EXPECT_EQ(renderer.GetMaterial(kDetailBillboard)->GetFloat(Prismel::FastPropertyName("_Cutoff")), 0.375f);
}

TEST_F(DetailRendererTest, AMissingBillboardShaderLeavesBillboardsOutAndATerrainWithoutDetailsBuildsNothing)
{
    AddShaders(false);
    Camera& camera = MakeCameraAt(Vector3f(1.0f, 3.0f, 1.0f));
    // The capture has to exist before the renderer, because the error is logged by the
    // constructor.
    LogCapture log;
    DetailRenderer renderer{PPtr<TerrainData>(data), Vector3f::zero};
    EXPECT_NE(log.Text().find("Unable to find shaders used for the terrain engine."), std::string::npos);
    renderer.Render(&camera, 10.0f, 0, 1.0f, false);
    // Empty rather than 16 entries without a mesh: an unsupported mode is skipped before the cache
    // is touched.
    EXPECT_TRUE(renderer.GetPatchCache(kDetailBillboard).empty());
    EXPECT_EQ(renderer.GetPatchCache(kDetailMeshGrass).size(), 16u);

    // Zero patches make Render return early, but after the frame counter has moved, hence the 1
    // expected below.
    data->GetDetailDatabase().SetDetailResolution(0, 8);
    DetailRenderer empty{PPtr<TerrainData>(data), Vector3f::zero};
    empty.Render(&camera, 10.0f, 0, 1.0f, false);
    EXPECT_EQ(empty.GetBuildCount(), 0);
    EXPECT_EQ(empty.GetFrameCounter(), 1);
}
} // namespace detail_renderer_tests
