// Eye textures on the recording null device: the sizes of the three
// layouts and the scale's bounds, which stage the engine renders into each
// frame, how the engine stage reaches the device's, and the coordinates that
// show an eye image on the screen with its aspect kept.
#include <limits>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/FakeShaderBuilder.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/VR/VREyeTextureManager.h"
#include "Runtime/VR/VRTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // The memset zeroes the whole configuration first, so a field without a parameter here, such
    // as the colour format or extraFlag, is 0 or false. A test that needs another value sets it on
    // the returned copy.
    KorviVREyeTextureConfiguration VRTestEyeConfiguration(uint32_t layout, uint32_t width, uint32_t height, uint32_t stages,
        bool separate = false)
    {
        KorviVREyeTextureConfiguration c;
        memset(&c, 0, sizeof(c));
        c.layoutFlags = layout;
        c.width = width;
        c.height = height;
        c.stageCount = stages;
        c.separateEngineTextures = separate;
        return c;
    }
}

class VREyeTextureTest : public VRTest
{
};

// Each case runs a fresh manager with the same layout for engine and device and a single stage.
// Double-wide textures hold both eyes and are rounded up to a power of two: 2 * 100 = 200 gives
// 256, 2 * 128 = 256 stays, 2 * 129 = 258 gives 512. Separate and array textures keep the scaled
// width of one eye: scale 20 is held at 10, so 100 gives 1000; 0.001 is held at 0.01, so 1000
// gives 10; and 101 * 0.5 = 50.5 gives 51, not 50.
TEST_F(VREyeTextureTest, TextureSizesByLayoutAndScale)
{
    struct Case
    {
        int layout;
        uint32_t width;
        float scale;
        int textureWidth;   // of the first texture
        const char* name;
        int textures;
    };
    const Case cases[] = {
        { kKorviVREyeTextureLayoutDoubleWide, 100, 1.0f, 256, "RTEyeTextureDoubleWide0", 1 },
        { kKorviVREyeTextureLayoutDoubleWide, 128, 1.0f, 256, "RTEyeTextureDoubleWide0", 1 },
        { kKorviVREyeTextureLayoutDoubleWide, 129, 1.0f, 512, "RTEyeTextureDoubleWide0", 1 },
        { kKorviVREyeTextureLayoutSeparate, 100, 1.0f, 100, "RTEyeTextureLeft0", 2 },
        { kKorviVREyeTextureLayoutSeparate, 100, 20.0f, 1000, "RTEyeTextureLeft0", 2 },
        { kKorviVREyeTextureLayoutSeparate, 1000, 0.001f, 10, "RTEyeTextureLeft0", 2 },
        { kKorviVREyeTextureLayoutSeparate, 101, 0.5f, 51, "RTEyeTextureLeft0", 2 },
        { kKorviVREyeTextureLayoutArray, 100, 1.0f, 100, "RTEyeTextureArray0", 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(c.width) + " scale " + std::to_string(c.scale));
        VREyeTextureManager manager;
        manager.SetKorviTextureFormat(c.layout, false, 1);
        manager.SetDeviceTextureFormat(VRTestEyeConfiguration(c.layout, c.width, 100, 1));
        ASSERT_TRUE(manager.CreateEyeTextures(c.scale));
        EXPECT_FALSE(manager.GetSeparateEngineStage()) << "matching layouts render straight into the device's stage";
        // GetKorviRenderTexture returns null until a frame has chosen a stage. With one stage any
        // frame chooses stage 0, which is why the expected names end in 0.
        manager.UpdateFrameCount(0);
        RenderTexture* first = manager.GetKorviRenderTexture(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetWidth(), c.textureWidth);
        EXPECT_EQ(std::string(first->GetName()), c.name);
        EXPECT_EQ(first->GetHideFlags(), 61);
        // Both eyes get the same texture when the layout shares one, so the right eye's pointer
        // differs from the left's only in the separate layout.
        EXPECT_EQ(manager.GetKorviRenderTexture(1) != first, c.textures == 2);
        if (c.layout == kKorviVREyeTextureLayoutArray)
        {
            EXPECT_EQ(first->GetVolumeDepth(), 2);
            EXPECT_EQ(first->GetDimension(), RenderTexture::kDim2DArray);
        }
        EXPECT_GE(manager.GetRenderScale(), 0.01f);
        EXPECT_LE(manager.GetRenderScale(), 10.0f);
        EXPECT_TRUE(manager.ReleaseEyeTextures());
        EXPECT_FALSE(manager.ReleaseEyeTextures()) << "nothing left the second time";
    }
}

// The eye textures are the engine's render textures: made with the
// device's colour format, a 24-bit depth buffer with stencil, the VR usage
// of their layout and the projection flip the device's flag allows, created
// on the device, entered in the list of render textures and gone from it
// when released. A colour format the device cannot render into fails the
// creation and leaves nothing behind.
TEST_F(VREyeTextureTest, EyeTexturesAreRenderTexturesMadeAndReleasedAsSuch)
{
    // The flip expectation depends on this capability: with it off, a texture needs the inverted
    // projection unless the configuration's extraFlag is set, as the second case does.
    GetGraphicsCaps().usesOpenGLTextureCoords = false;
    struct Case
    {
        int layout;
        bool extraFlag;
        int usage;
        bool flips;
    };
    // The usage follows how many eyes a texture holds: 1 for a texture of a single eye, 2 for a
    // double-wide or array texture that holds both.
    const Case cases[] = {
        { kKorviVREyeTextureLayoutSeparate, false, 1, true },
        { kKorviVREyeTextureLayoutDoubleWide, true, 2, false },
        { kKorviVREyeTextureLayoutArray, false, 2, true },
    };
    // The live count is compared with this baseline, so render textures that exist before the test
    // do not matter. The created count below is compared with absolute numbers, so it does rely on
    // no other texture being created on the device.
    const int liveBefore = GetLiveRenderTextureCount();
    for (const Case& c : cases)
    {
        SCOPED_TRACE("layout " + std::to_string(c.layout));
        VREyeTextureManager manager;
        manager.SetKorviTextureFormat(c.layout, false, 1);
        KorviVREyeTextureConfiguration configuration = VRTestEyeConfiguration(c.layout, 64, 32, 2);
        configuration.extraFlag = c.extraFlag;
        manager.SetDeviceTextureFormat(configuration);
        ASSERT_TRUE(manager.CreateEyeTextures(1.0f));
        // Two stages are asked for: the separate layout needs two textures in each, 4 in all, and
        // the shared layouts one in each, 2 in all.
        const int textures = c.layout == kKorviVREyeTextureLayoutSeparate ? 2 * 2 : 2;
        EXPECT_EQ(GetLiveRenderTextureCount(), liveBefore + textures);
        EXPECT_EQ(GetCreatedRenderTextureCount(), textures);
        // Engine and device layouts match and no separate stage is asked for, so the device stages
        // hold all the textures this manager made. The second slot is null in the shared layouts
        // and is skipped.
        for (const VREyeTextureManager::TextureStage& stage : manager.GetDeviceStages())
            for (RenderTexture* texture : stage.textures)
            {
                if (texture == nullptr)
                    continue;
                EXPECT_TRUE(texture->IsCreated());
                EXPECT_EQ(texture->GetColorFormat(), 0);
                EXPECT_EQ(texture->GetDepthFormat(), RenderTexture::kDepth24);
                EXPECT_EQ(texture->GetVRUsage(), c.usage);
                EXPECT_EQ(texture->CalculateNeedsInvertedProjection(), c.flips);
                EXPECT_TRUE(texture->GetColorSurfaceHandle().IsValid());
                EXPECT_TRUE(texture->GetDepthSurfaceHandle().IsValid());
                EXPECT_EQ(texture->GetColorSurfaceHandle().object->textureID.m_ID, texture->GetTextureID().m_ID)
                    << "the colour surface is the texture cameras sample";
            }
        EXPECT_TRUE(manager.ReleaseEyeTextures());
        EXPECT_EQ(GetLiveRenderTextureCount(), liveBefore);
        EXPECT_EQ(GetCreatedRenderTextureCount(), 0);
    }

    // Set after the loop because its cases need colour format 0, the one a zeroed configuration
    // asks for. From here on creation has to fail with the message checked below.
    GetGraphicsCaps().supportsRenderTextureFormat[0] = false;
    VREyeTextureManager manager;
    manager.SetKorviTextureFormat(kKorviVREyeTextureLayoutSeparate, false, 1);
    manager.SetDeviceTextureFormat(VRTestEyeConfiguration(kKorviVREyeTextureLayoutSeparate, 64, 32, 1));
    {
        LogCapture log;
        EXPECT_FALSE(manager.CreateEyeTextures(1.0f));
        EXPECT_NE(log.Text().find("RenderTexture.Create failed: format unsupported - 0."), std::string::npos) << log.Text();
    }
    // A failed creation leaves a render texture object in its stage without anything created on
    // the device. The created count is therefore already 0, while the live count returns to the
    // baseline only once the stage is released.
    EXPECT_EQ(GetCreatedRenderTextureCount(), 0);
    EXPECT_TRUE(manager.ReleaseEyeTextures()) << "the texture that failed is destroyed with its stage";
    EXPECT_EQ(GetLiveRenderTextureCount(), liveBefore);
}

// Three stages over seven frames give 0, 1, 2, 0, 1, 2, 0, so the sequence wraps around twice.
TEST_F(VREyeTextureTest, TheStageOfAFrameIsTheFrameModuloTheStageCount)
{
    VREyeTextureManager manager;
    manager.SetKorviTextureFormat(kKorviVREyeTextureLayoutDoubleWide, false, 1);
    manager.SetDeviceTextureFormat(VRTestEyeConfiguration(kKorviVREyeTextureLayoutDoubleWide, 64, 64, 3));
    ASSERT_TRUE(manager.CreateEyeTextures(1.0f));
    ASSERT_EQ(manager.GetDeviceStages().size(), 3u);
    EXPECT_EQ(manager.GetCurrentEngineStage(), nullptr);
    EXPECT_EQ(manager.GetKorviRenderTexture(0), nullptr) << "no stage before the first frame";
    for (unsigned int frame = 0; frame < 7; frame++)
    {
        manager.UpdateFrameCount(frame);
        // Addresses are compared, not contents: without a separate engine stage the current engine
        // stage is the very element of the device stage vector, so code that holds it depends on
        // that vector not being rebuilt.
        EXPECT_EQ(manager.GetCurrentEngineStage(), &manager.GetDeviceStages()[frame % 3]);
        EXPECT_EQ(std::string(manager.GetKorviRenderTexture(0)->GetName()), "RTEyeTextureDoubleWide" + std::to_string(frame % 3));
    }
}

// An engine stage of its own exists when the layouts differ or the device asks for it. One copy is
// enough when both sides are double-wide, since one texture carries both eyes; the other
// combinations with an engine stage take one copy per eye. In the last case the layouts match and
// nothing is asked for, so cameras render into the device's stage and the flush copies nothing.
TEST_F(VREyeTextureTest, ASeparateEngineStageIsCopiedIntoTheDevicesStage)
{
    struct Case
    {
        int engine;
        int device;
        bool separateFlag;
        size_t copies;
    };
    const Case cases[] = {
        { kKorviVREyeTextureLayoutSeparate, kKorviVREyeTextureLayoutSeparate, true, 2 },
        { kKorviVREyeTextureLayoutDoubleWide, kKorviVREyeTextureLayoutDoubleWide, true, 1 },
        { kKorviVREyeTextureLayoutDoubleWide, kKorviVREyeTextureLayoutSeparate, false, 2 },
        { kKorviVREyeTextureLayoutSeparate, kKorviVREyeTextureLayoutDoubleWide, false, 2 },
        { kKorviVREyeTextureLayoutArray, kKorviVREyeTextureLayoutSeparate, false, 2 },
        { kKorviVREyeTextureLayoutSeparate, kKorviVREyeTextureLayoutSeparate, false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("engine " + std::to_string(c.engine) + " device " + std::to_string(c.device));
        VREyeTextureManager manager;
        manager.SetKorviTextureFormat(c.engine, false, 1);
        manager.SetDeviceTextureFormat(VRTestEyeConfiguration(c.device, 128, 64, 2, c.separateFlag));
        ASSERT_TRUE(manager.CreateEyeTextures(1.0f));
        // Frame 1 of two stages selects stage 1, so a flush that always wrote to the first stage
        // would be caught by the destination check below.
        manager.UpdateFrameCount(1);
        // Cleared just before the flush so that the count covers its copies alone, whatever the
        // device recorded during creation.
        m_Gfx.m_Copies.clear();
        manager.FlushToDeviceTexture(1.0f);
        ASSERT_EQ(m_Gfx.m_Copies.size(), c.copies);
        if (c.copies == 0)
        {
            EXPECT_EQ(manager.GetCurrentEngineStage(), &manager.GetDeviceStages()[1]);
            continue;
        }
        EXPECT_TRUE(manager.GetSeparateEngineStage());
        const VREyeTextureManager::TextureStage& stage = manager.GetDeviceStages()[1];
        for (const VRTestGfxDevice::Copy& copy : m_Gfx.m_Copies)
            EXPECT_TRUE(copy.dst == stage.textures[0]->GetTextureID().m_ID
                || (stage.textures[1] != nullptr && copy.dst == stage.textures[1]->GetTextureID().m_ID)) << "into the current device stage";
        // One eye is 128 wide, so the double-wide texture is 256 and its right half starts at x =
        // 128. In the recorded detail a source x counts times 100000 and a destination x counts as
        // it is, hence 128 * 100000 here and plain 128 in the opposite direction below.
        if (c.engine == kKorviVREyeTextureLayoutDoubleWide && c.device == kKorviVREyeTextureLayoutSeparate)
        {
            EXPECT_EQ(m_Gfx.m_Copies[1].detail, 128 * 100000) << "the right eye comes from the right half";
        }
        if (c.device == kKorviVREyeTextureLayoutDoubleWide && c.engine == kKorviVREyeTextureLayoutSeparate)
        {
            EXPECT_EQ(m_Gfx.m_Copies[1].detail, 128) << "the right eye goes to the right half";
        }
        // Both images come from the same array texture, so only the slice tells the eyes apart;
        // slice 1 is the right eye.
        if (c.engine == kKorviVREyeTextureLayoutArray)
        {
            EXPECT_EQ(m_Gfx.m_Copies[1].detail, 1) << "the right eye comes from the array's second slice";
        }
    }
}

// Only the width is 0, yet the height of 100 is dropped too: one missing dimension replaces both
// with the screen's. The size is already known after SetDeviceTextureFormat, before any texture is
// made.
TEST_F(VREyeTextureTest, AZeroDeviceSizeTakesHalfTheScreen)
{
    VREyeTextureManager manager;
    manager.SetDeviceTextureFormat(VRTestEyeConfiguration(kKorviVREyeTextureLayoutSeparate, 0, 100, 1));
    EXPECT_EQ(manager.GetEyeTextureWidth(), GetScreenManager().GetWidth() / 2);
    EXPECT_EQ(manager.GetEyeTextureHeight(), GetScreenManager().GetHeight());
}

// At 8 bytes a pixel 20000 x 20000 takes 3,200,000,000 bytes, more than a signed 32-bit size
// holds, so creation fails and the estimate is 0. The estimate uses the scale passed to it and
// needs no existing texture: at 0.1 the side is 2000 and the result 32,000,000 bytes.
TEST_F(VREyeTextureTest, AnEyeTextureTooLargeToAllocateIsRefused)
{
    VREyeTextureManager manager;
    manager.SetKorviTextureFormat(kKorviVREyeTextureLayoutSeparate, false, 1);
    manager.SetDeviceTextureFormat(VRTestEyeConfiguration(kKorviVREyeTextureLayoutSeparate, 20000, 20000, 1));
    EXPECT_FALSE(manager.CreateEyeTextures(1.0f));
    EXPECT_EQ(manager.EstimateEyeTextureMemorySize(1.0f), 0);
    EXPECT_EQ(manager.EstimateEyeTextureMemorySize(0.1f), 2000LL * 2000 * 8);
}

// The device gives its size as unsigned: 3000000000 is above the int maximum of 2147483647 and a
// plain conversion would usually give -1294967296. The width is held at the maximum while the
// height of 100 is kept. The double-wide layout is tried as well because it doubles the width,
// which must not overflow from that maximum either.
TEST_F(VREyeTextureTest, ADeviceSizeBeyondIntSaturatesInsteadOfTurningNegative)
{
    const int layouts[] = { kKorviVREyeTextureLayoutSeparate, kKorviVREyeTextureLayoutDoubleWide };
    for (int layout : layouts)
    {
        SCOPED_TRACE("layout " + std::to_string(layout));
        VREyeTextureManager manager;
        manager.SetKorviTextureFormat(layout, false, 1);
        manager.SetDeviceTextureFormat(VRTestEyeConfiguration(layout, 3000000000u, 100, 1));
        EXPECT_FALSE(manager.CreateEyeTextures(1.0f));
        EXPECT_EQ(manager.GetEyeTextureWidth(), std::numeric_limits<int>::max());
        EXPECT_EQ(manager.GetEyeTextureHeight(), 100);
    }
}

// The function is static and works on numbers alone, so no device fixture is needed.
TEST(VREyeTextureCoordinates, TheEyeImageKeepsItsAspectOnTheScreen)
{
    struct Case
    {
        Rectf rect;
        float scale;
        Vector2f screen, eye;
        Vector2f offset, size;
    };
    // A square eye on a 1920 x 1080 screen gives 1080 / 1920 = 0.5625 in y, centred by an offset
    // of (1 - 0.5625) / 2 = 0.21875; the second case swaps the roles and the axes. Scale 0.5
    // halves both offset and size, to 0.109375 and 0.28125 in y. In the last case the size follows
    // the rect's half width and height, and the offset is 0 in both directions although the rect's
    // y is 0.5.
    const Case cases[] = {
        { Rectf(0, 0, 1, 1), 1.0f, Vector2f(1920, 1080), Vector2f(1000, 1000), Vector2f(0.0f, 0.21875f), Vector2f(1.0f, 0.5625f) },
        { Rectf(0, 0, 1, 1), 1.0f, Vector2f(1000, 1000), Vector2f(1920, 1080), Vector2f(0.21875f, 0.0f), Vector2f(0.5625f, 1.0f) },
        { Rectf(0, 0, 1, 1), 0.5f, Vector2f(1920, 1080), Vector2f(1000, 1000), Vector2f(0.0f, 0.109375f), Vector2f(0.5f, 0.28125f) },
        { Rectf(0, 0.5f, 0.5f, 0.5f), 1.0f, Vector2f(100, 100), Vector2f(100, 100), Vector2f(0.0f, 0.0f), Vector2f(0.5f, 0.5f) },
    };
    for (const Case& c : cases)
    {
        Vector2f offset, size;
        VREyeTextureManager::CalculateVRBlitTextureCoordinates(c.rect, c.scale, c.screen, c.eye, offset, size);
        EXPECT_NEAR(offset.x, c.offset.x, 1e-5f);
        EXPECT_NEAR(offset.y, c.offset.y, 1e-5f);
        EXPECT_NEAR(size.x, c.size.x, 1e-5f);
        EXPECT_NEAR(size.y, c.size.y, 1e-5f);
    }
}

TEST_F(VREyeTextureTest, TheDeviceAdoptsTheSurfacesOfItsStages)
{
    VRDevice& device = StartTestHMD();
    VREyeTextureManager* manager = device.GetEyeTextureManager();
    ASSERT_NE(manager, nullptr);
    const VREyeTextureManager::TextureStage& stage = manager->GetDeviceStages()[0];
    // Both start at -1, which is neither an eye nor a stage, so the values checked below must have
    // been written by HasRenderSurface.
    int eye = -1, index = -1;
    ASSERT_TRUE(manager->HasRenderSurface(stage.textures[1]->GetColorSurfaceHandle().object, eye, index))
        << "the device was asked to adopt each colour surface as it was made";
    EXPECT_EQ(eye, 1);
    EXPECT_EQ(index, 0);
    // Only colour surfaces are remembered by a stage; the depth surface of the same texture is not
    // found.
    EXPECT_FALSE(manager->HasRenderSurface(stage.textures[1]->GetDepthSurfaceHandle().object, eye, index));
}

namespace
{
    // The plug-in's callbacks are plain functions with no pointer to a test, so they record (eye,
    // stage) pairs in these shared lists. Each test that uses them has to clear them first, or it
    // sees the calls of an earlier one.
    std::vector<std::pair<int, int>> s_CreatedResources;
    std::vector<std::pair<int, int>> s_ReleasedResources;

    bool RecordCreatedResources(int eye, int stage, int, void*, void*, int, int, int, int, void**)
    {
        s_CreatedResources.emplace_back(eye, stage);
        return true;
    }
    void RecordReleasedResources(int eye, int stage) { s_ReleasedResources.emplace_back(eye, stage); }
}

// What the plug-in made for an eye texture of the device's stages it is
// asked to let go of when that texture goes, once for each.
TEST_F(VREyeTextureTest, TheDeviceReleasesTheResourcesItMadeForEachEyeTextureWhenItGoes)
{
    // Cleared before StartDevice because the eye textures are made, and the create callback
    // called, while the device starts.
    s_CreatedResources.clear();
    s_ReleasedResources.clear();
    VRDevice& device = StartDevice("TestHMD", [](KorviVRDeviceSpecificConfiguration* c) {
        c->CreateEyeTextureResources = RecordCreatedResources;
        c->ReleaseEyeTextureResources = RecordReleasedResources;
        c->eyeTextures.stageCount = 2;
    });
    ASSERT_NE(device.GetEyeTextureManager(), nullptr);
    // The order matters in this comparison: stage by stage, the left eye before the right, both
    // when the resources are made and when they are let go.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    EXPECT_EQ(s_CreatedResources, expected);
    EXPECT_TRUE(s_ReleasedResources.empty());
    ASSERT_TRUE(device.GetEyeTextureManager()->ReleaseEyeTextures());
    EXPECT_EQ(s_ReleasedResources, expected);
    EXPECT_FALSE(device.GetEyeTextureManager()->ReleaseEyeTextures());
    EXPECT_EQ(s_ReleasedResources.size(), expected.size()) << "nothing is released twice";
}

// The device view on the screen, drawn with a stand-in "Hidden/BlitCopy"
// that the recording device applies without programs.
class VRDeviceViewTest : public VREyeTextureTest
{
protected:
    // Installs what a blit looks up: a pass context, a script mapper of the test's own and a
    // "Hidden/BlitCopy" shader registered in it. The steps build on each other, and TearDown has
    // to undo each of them.
    void SetUp() override
    {
        VREyeTextureTest::SetUp();
        EnsureShaderObjectsForTests();
        SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
        // The shared pass context is made only when there is none, and this flag makes TearDown
        // clean up only a context made here.
        m_OwnPassContext = g_SharedPassContext == nullptr;
        if (m_OwnPassContext)
            ShaderPassContextInitialize();
        m_SavedMapper = GetManagerPtrFromContext(ManagerContext::kScriptMapper);
        m_Mapper = MakeShaderObject<ScriptMapper>();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        FakeShaderDesc copy = FakeShaderWithLightModes("Hidden/BlitCopy", { Prismel::kLightModeAlways });
        copy.properties = "_MainTex (\"Texture\", 2D) = \"white\" {}";
        m_Copy = MakeShaderObject<Shader>();
        // The stand-in programs are built and applied as the plain null
        // device takes them, not as the GL renderer the VR fixture reports.
        m_Gfx.SetRenderer(kGfxRendererNull);
        {
            LogCapture quiet;
            m_Copy->SetScript(core::string(BuildFakeShaderText(copy).c_str()));
        }
        ASSERT_NE(nullptr, m_Copy->GetRuntimeShader());
        m_Mapper->AddShader(*m_Copy);
    }
    void TearDown() override
    {
        ImageFilters::CleanupBlitCopyMaterial();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_SavedMapper);
        DestroySingleObject(m_Mapper);
        DestroySingleObject(m_Copy);
        Shader::HandleShadersWithErrors();
        if (m_OwnPassContext)
            ShaderPassContextCleanup();
        SetGpuProgramFactory(nullptr);
        m_Gfx.SetRenderer(kGfxRendererOpenGLES3x);
        VREyeTextureTest::TearDown();
    }

    bool m_OwnPassContext = false;
    Object* m_SavedMapper = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    Shader* m_Copy = nullptr;
};

TEST_F(VRDeviceViewTest, BothEyesGoSideBySideAndEachEyeCoversItsOwnHalf)
{
    VREyeTextureManager manager;
    manager.SetKorviTextureFormat(kKorviVREyeTextureLayoutSeparate, false, 1);
    manager.SetDeviceTextureFormat(VRTestEyeConfiguration(kKorviVREyeTextureLayoutSeparate, 64, 32, 1));
    ASSERT_TRUE(manager.CreateEyeTextures(1.0f));
    manager.UpdateFrameCount(0);
    // Both records are emptied so that they hold only what the blit draws.
    m_Gfx.m_ImmediateVertices.clear();
    m_Gfx.m_ImmediateBegins = 0;
    manager.BlitToFramebuffer(kKorviVRBlitModeBothEyes, Rectf(0, 0, 1, 1), 1.0f);
    ASSERT_EQ(2, m_Gfx.m_ImmediateBegins) << "one quad per eye";
    ASSERT_EQ(8u, m_Gfx.m_ImmediateVertices.size());
    for (int eye = 0; eye < 2; eye++)
        for (int corner = 0; corner < 4; corner++)
        {
            // The left eye's quad is drawn first, so vertices 0 to 3 must lie in x 0 to 0.5 and
            // vertices 4 to 7 in 0.5 to 1.
            const Vector3f& v = m_Gfx.m_ImmediateVertices[size_t(eye * 4 + corner)];
            EXPECT_GE(v.x, eye * 0.5f);
            EXPECT_LE(v.x, eye * 0.5f + 0.5f);
            EXPECT_FLOAT_EQ(0.1f, v.z);
        }

    m_Gfx.m_ImmediateBegins = 0;
    manager.BlitToFramebuffer(kKorviVRBlitModeNone, Rectf(0, 0, 1, 1), 1.0f);
    EXPECT_EQ(0, m_Gfx.m_ImmediateBegins) << "mode 0 shows nothing";
    EXPECT_TRUE(manager.ReleaseEyeTextures());
}

// A lost graphics device releases every render texture: the plug-in lets go
// of what it made for each eye texture of its stages, and adopts the
// surfaces again when the textures are made again, whether a camera makes
// them active (the engine renders into the device's stage) or the engine's
// own stage is copied into them (the parameter: a separate engine stage).
class VREyeTextureDeviceLossTest : public VREyeTextureTest, public testing::WithParamInterface<bool>
{
};

// With the parameter false the engine renders into the device's stage and making each eye's
// texture active remakes it; with true the flush remakes them as copy targets. Both ways have to
// end in the same calls to the plug-in.
TEST_P(VREyeTextureDeviceLossTest, EyeTexturesReleasedWithTheLostDeviceAreHandedToTheDeviceAgainWhenRemade)
{
    s_CreatedResources.clear();
    s_ReleasedResources.clear();
    VRDevice& device = StartDevice("TestHMD", [](KorviVRDeviceSpecificConfiguration* config) {
        config->CreateEyeTextureResources = RecordCreatedResources;
        config->ReleaseEyeTextureResources = RecordReleasedResources;
        config->eyeTextures.stageCount = 1;
    });
    VREyeTextureManager* manager = device.GetEyeTextureManager();
    ASSERT_NE(manager, nullptr);
    if (GetParam())
    {
        // The same device asking for an engine stage of its own.
        KorviVREyeTextureConfiguration configuration = VRTestEyeConfiguration(kKorviVREyeTextureLayoutSeparate, 64, 64, 1, true);
        // The textures made while the device started are released before the new settings apply.
        // The create list is emptied after that so that it holds only the second creation.
        manager->ReleaseEyeTextures();
        manager->SetKorviTextureFormat(kKorviVREyeTextureLayoutSeparate, false, 1);
        manager->SetDeviceTextureFormat(configuration);
        s_CreatedResources.clear();
        ASSERT_TRUE(manager->CreateEyeTextures(1.0f));
    }
    ASSERT_EQ(manager->GetSeparateEngineStage(), GetParam());
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}};
    ASSERT_EQ(s_CreatedResources, expected);
    const VREyeTextureManager::TextureStage& stage = manager->GetDeviceStages()[0];
    // Taken while the surfaces exist. After ReleaseAll these pointers serve only as keys for
    // HasRenderSurface and must not be dereferenced.
    RenderSurfaceBase* lost[2] = { stage.textures[0]->GetVRSurface(), stage.textures[1]->GetVRSurface() };

    s_CreatedResources.clear();
    s_ReleasedResources.clear();
    // Stands for the loss of the device: the surfaces go, but the render texture objects stay in
    // their stages, so the reference to the stage and its texture pointers remain usable below.
    RenderTexture::ReleaseAll();
    EXPECT_EQ(s_ReleasedResources, expected) << "the plug-in lets go before the surfaces do";
    int eye = -1, index = -1;
    EXPECT_FALSE(manager->HasRenderSurface(lost[0], eye, index)) << "no stage remembers a released surface";
    EXPECT_FALSE(manager->HasRenderSurface(lost[1], eye, index));
    EXPECT_FALSE(stage.textures[0]->IsCreated());

    // Chooses the stage that both the flush and GetKorviRenderTexture work on.
    manager->UpdateFrameCount(0);
    if (GetParam())
        manager->FlushToDeviceTexture(1.0f);
    else
        for (int e = 0; e < 2; e++)
            RenderTexture::SetActive(manager->GetKorviRenderTexture(e));
    // Leaves no eye texture active before the textures are checked and released.
    RenderTexture::SetBackbufferActive();
    EXPECT_EQ(s_CreatedResources, expected) << "each remade surface is offered to the plug-in again";
    for (int e = 0; e < 2; e++)
    {
        ASSERT_TRUE(stage.textures[e]->IsCreated());
        ASSERT_TRUE(manager->HasRenderSurface(stage.textures[e]->GetVRSurface(), eye, index));
        EXPECT_EQ(eye, e);
        EXPECT_EQ(index, 0);
    }
    s_ReleasedResources.clear();
    ASSERT_TRUE(manager->ReleaseEyeTextures());
    EXPECT_EQ(s_ReleasedResources, expected) << "the remade textures are released once more when they go";
}

// Bool() runs the test with false and with true.
INSTANTIATE_TEST_SUITE_P(RenderingStraightIntoTheDevicesStageOrThroughAnEngineStage, VREyeTextureDeviceLossTest, testing::Bool());
