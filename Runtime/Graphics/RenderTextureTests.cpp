/*
 * Checks render textures against a null device that records what it is asked to bind and grab, so
 * results are read from surfaces, fields and logged errors and nothing is drawn. The fixture
 * installs that device, a small set of capabilities and the surface map, and each test then
 * changes just the capabilities it needs. Textures come from the fixture without surfaces; Create,
 * or SetActive on its own, makes them. Most rules are tables of cases, with a fresh log capture
 * where a message must be counted. The last part writes a texture to bytes, alters them at fixed
 * offsets and loads them again.
 */
#include <gtest/gtest.h>
#include <functional>
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    // The null device, keeping the last render-target setup it was given.
    class SetupKeepingDevice : public GfxDeviceNull
    {
    public:
        // The copy is taken before the base call, and each call overwrites the one before. A test
        // must therefore read lastSetup directly after the SetActive it is about.
        void SetRenderTargets(const GfxRenderTargetSetup& setup) override
        {
            lastSetup = setup;
            setupCount++;
            GfxDeviceNull::SetRenderTargets(setup);
        }
        // Keeps just the colour surface, which is enough to tell whether a grab went to the
        // resolve surface or to the multisampled one. The depth surface is passed on but not
        // recorded.
        void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) override
        {
            grabbedInto.push_back(rs.object);
            GfxDeviceNull::GrabIntoRenderTexture(rs, rd, x, y, width, height);
        }
        GfxRenderTargetSetup lastSetup;
        int setupCount = 0;
        // Grows with each grab until a test clears it. The pointers are there to be compared and
        // are not owned.
        std::vector<const RenderSurfaceBase*> grabbedInto;
    };

    // The recording device current, render-texture formats 0..3 supported,
    // the surface map made; capabilities, device and map restored after.
    class RenderTextureTest : public ::testing::Test
    {
    protected:
        // The engine classes must be started first, because Make produces its textures through the
        // class registry. The device is installed before the surface map is made, and TearDown
        // undoes these in the opposite order.
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            // Null when no device was current, and TearDown then hands that null back.
            m_SavedDevice = IsGfxDevice() ? &GetUncheckedGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
            // Formats from 4 up are not switched on here. The "format unsupported - 5" case relies
            // on that.
            for (int f = 0; f < 4; f++)
                m_Caps->supportsRenderTextureFormat[f] = true;
            m_Caps->supportsRenderTextures = true;
            m_Caps->maxRenderTextureSize = 4096;
            // Multisampling and depth textures start switched off, so a plain texture gets no
            // resolve surface and its depth surface does not carry the texture. Tests about either
            // one switch it on themselves.
            m_Caps->hasMultiSample = false;
            m_Caps->supportsDepthTexture = false;
            m_Caps->hasRenderTextureMips = true;
            RenderTextureMap::Initialize();
        }
        void TearDown() override
        {
            // Textures go first, while the recording device is still current and the map still
            // exists: one that is still created has surfaces on that device and entries in that
            // map.
            for (RenderTexture* rt : m_Textures)
                DestroySingleObject(rt);
            RenderTextureMap::Cleanup();
            SetGfxDevice(m_SavedDevice);
        }
        // Gives a sized texture that is not yet created, with colour format 0, depth format 2 and
        // one sample. It must stay uncreated here, because the size setters refuse afterwards. The
        // fixture destroys it in TearDown, so a test must not do so itself.
        RenderTexture* Make(int width = 64, int height = 64)
        {
            RenderTexture* rt = static_cast<RenderTexture*>(
                Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            rt->SetWidth(width);
            rt->SetHeight(height);
            m_Textures.push_back(rt);
            return rt;
        }

        // Declared first and so destroyed last: the capabilities return to their old values only
        // after the device member is gone.
        ScopedGraphicsCaps m_Caps;
        SetupKeepingDevice m_Device;
        GfxDevice* m_SavedDevice = nullptr;
        std::vector<RenderTexture*> m_Textures;
    };
}

// Produces the object directly, since Make would replace the constructed 256 x 256 size.
TEST_F(RenderTextureTest, ConstructedDefaults)
{
    RenderTexture* rt = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Textures.push_back(rt);
    EXPECT_EQ(256, rt->GetWidth());
    EXPECT_EQ(256, rt->GetHeight());
    EXPECT_EQ(1, rt->GetAntiAliasing());
    EXPECT_EQ(1, rt->GetVolumeDepth());
    EXPECT_EQ(0, rt->GetColorFormat());
    EXPECT_EQ(2, rt->GetDepthFormat());
    EXPECT_EQ(2, rt->GetDimension());
    EXPECT_EQ(2, rt->GetShadowSamplingMode());
    EXPECT_EQ(1, rt->GetSettings().m_WrapMode);
    EXPECT_TRUE(rt->GetGenerateMips());
    EXPECT_FALSE(rt->GetMipMap());
    EXPECT_FALSE(rt->IsCreated());
    // Both identifiers exist before any surface does, and they must differ so that two surfaces of
    // one texture can be told apart.
    EXPECT_TRUE(rt->GetSecondaryTextureID().IsValid());
    EXPECT_NE(rt->GetSecondaryTextureID(), rt->GetTextureID());
}

// Each setter is given a valid value that differs from the current one, for example width 32
// against 64. Only then does an unchanged field prove that the call was refused, and not that it
// stored the same value again.
TEST_F(RenderTextureTest, SettersRefuseOnceCreatedAndKeepTheField)
{
    struct Case
    {
        const char* message;
        std::function<void(RenderTexture&)> set;
        std::function<bool(const RenderTexture&)> unchanged;
    };
    const Case cases[] = {
        {"Setting width of already created render texture is not supported!", [](RenderTexture& r) { r.SetWidth(32); },
            [](const RenderTexture& r) { return r.GetWidth() == 64; }},
        {"Setting height of already created render texture is not supported!", [](RenderTexture& r) { r.SetHeight(32); },
            [](const RenderTexture& r) { return r.GetHeight() == 64; }},
        {"Setting mipmap mode of already created render texture is not supported!", [](RenderTexture& r) { r.SetMipMap(true); },
            [](const RenderTexture& r) { return !r.GetMipMap(); }},
        {"Setting color format of already created render texture is not supported!", [](RenderTexture& r) { r.SetColorFormat(2); },
            [](const RenderTexture& r) { return r.GetColorFormat() == 0; }},
        {"Setting depth format of already created render texture is not supported!", [](RenderTexture& r) { r.SetDepthFormat(1); },
            [](const RenderTexture& r) { return r.GetDepthFormat() == 2; }},
        {"Setting anti-aliasing of already created render texture is not supported!", [](RenderTexture& r) { r.SetAntiAliasing(4); },
            [](const RenderTexture& r) { return r.GetAntiAliasing() == 1; }},
        {"Setting dimension of already created render texture is not supported!", [](RenderTexture& r) { r.SetDimension(4); },
            [](const RenderTexture& r) { return r.GetDimension() == 2; }},
        {"Setting volume depth of already created render texture is not supported!", [](RenderTexture& r) { r.SetVolumeDepth(4); },
            [](const RenderTexture& r) { return r.GetVolumeDepth() == 1; }},
        {"Setting mipmap generation of already created render texture is not supported!", [](RenderTexture& r) { r.SetGenerateMips(false); },
            [](const RenderTexture& r) { return r.GetGenerateMips(); }},
        {"Setting VR usage of already created render texture is not supported!", [](RenderTexture& r) { r.SetVRUsage(1); },
            [](const RenderTexture& r) { return r.GetVRUsage() == 0; }},
        {"Setting random write mode of already created render texture is not supported!", [](RenderTexture& r) { r.SetEnableRandomWrite(true); },
            [](const RenderTexture& r) { return !r.GetEnableRandomWrite(); }},
    };
    RenderTexture* rt = Make();
    ASSERT_TRUE(rt->Create());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A new capture for each case, so that the count of one belongs to this setter alone.
        LogCapture log;
        c.set(*rt);
        EXPECT_EQ(1u, CountText(log.Text(), c.message));
        EXPECT_TRUE(c.unchanged(*rt));
    }
}

// The texture is not created here, so the value itself is the only ground for refusal. 23 and 3
// are the format counts, one past the last valid index; 3 samples lies between the allowed 2 and
// 4; dimension 6 is one past the 2D array.
TEST_F(RenderTextureTest, InvalidSetterValuesAreRefused)
{
    struct Case
    {
        const char* message;
        std::function<void(RenderTexture&)> set;
    };
    const Case cases[] = {
        {"Invalid RenderTextureFormat!", [](RenderTexture& r) { r.SetColorFormat(23); }},
        {"Invalid DepthBufferFormat!", [](RenderTexture& r) { r.SetDepthFormat(3); }},
        {"Invalid antiAliasing value (must be 1, 2, 4 or 8)", [](RenderTexture& r) { r.SetAntiAliasing(3); }},
        {"Setting unsupported RenderTexture dimension 6 (only 2D, Cube, 3D, 2DArray are supported)", [](RenderTexture& r) { r.SetDimension(6); }},
    };
    RenderTexture* rt = Make();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        LogCapture log;
        c.set(*rt);
        EXPECT_EQ(1u, CountText(log.Text(), c.message));
    }
    // Checked once after the loop: had any of the four calls stored its value, the field would no
    // longer hold its constructed default.
    EXPECT_EQ(0, rt->GetColorFormat());
    EXPECT_EQ(2, rt->GetDepthFormat());
    EXPECT_EQ(1, rt->GetAntiAliasing());
    EXPECT_EQ(2, rt->GetDimension());
}

// Covers setters that change or ignore a request depending on other fields or on the device. The
// order of calls matters, because a later check builds on the format set before it.
TEST_F(RenderTextureTest, SetterValueRules)
{
    RenderTexture* rt = Make();
    rt->SetColorFormat(RenderTexture::kFormatDefault);
    EXPECT_EQ(m_Device.GetDefaultRTFormat(), rt->GetColorFormat()) << "the default format is resolved at once";
    rt->SetColorFormat(RenderTexture::kFormatDefaultHDR);
    EXPECT_EQ(RenderTexture::kFormatDefaultHDR, rt->GetColorFormat()) << "the HDR default waits for Create";

    rt->SetColorFormat(0);
    // Ignored while the colour format is 0, so the mode stays at its default of 2. The same call
    // takes effect once the format is the shadow map one.
    rt->SetShadowSamplingMode(0);
    EXPECT_EQ(2, rt->GetShadowSamplingMode()) << "only shadow maps take a sampling mode";
    rt->SetColorFormat(RenderTexture::kFormatShadowMap);
    rt->SetShadowSamplingMode(0);
    EXPECT_EQ(0, rt->GetShadowSamplingMode());

    RenderTexture* mipped = Make();
    mipped->SetMipMap(true);
    ASSERT_TRUE(mipped->GetMipMap());
    LogCapture log;
    // Make leaves depth format 2, so this texture has a depth buffer. With mips on, that rules out
    // manual mip generation: the call logs an error and the flag stays true.
    mipped->SetGenerateMips(false);
    EXPECT_EQ(1u, CountText(log.Text(), "Mipmapped RenderTextures with manual mip generation can't have depth buffer"));
    EXPECT_TRUE(mipped->GetGenerateMips());

    m_Caps->hasRenderTextureMips = false;
    RenderTexture* noMips = Make();
    noMips->SetMipMap(true);
    EXPECT_FALSE(noMips->GetMipMap()) << "a device that cannot render into mips gets none";
}

// Each row breaks one requirement. The two cube rows fail for different reasons: 64 x 32 has
// unequal sides, while 48 x 48 is square but not a power of two. The 3000 row needs a size that is
// not a power of two, because a power of two above the limit is halved and does not fail.
TEST_F(RenderTextureTest, CreateFailuresLeaveNoSurfaces)
{
    struct Case
    {
        const char* message;
        int width, height;
        TextureDimension dimension;
        RenderTextureFormat format;
        int maxSize;
    };
    const Case cases[] = {
        {"RenderTexture.Create failed: width & height must be larger than 0", 0, 64, 2, 0, 4096},
        {"RenderTexture.Create failed: cube maps must be power of two and width must match height", 64, 32, 4, 0, 4096},
        {"RenderTexture.Create failed: cube maps must be power of two and width must match height", 48, 48, 4, 0, 4096},
        {"RenderTexture.Create failed: requested size is too large.", 3000, 3000, 2, 0, 2048},
        {"RenderTexture.Create failed: maxRenderTextureSize(2) is too small", 64, 64, 2, 0, 2},
        {"RenderTexture.Create failed: format unsupported - 5.", 64, 64, 2, 5, 4096},
        {"RenderTexture.Create failed: volume texture not supported.", 64, 64, 3, 0, 4096},
        {"RenderTexture.Create failed: 2DArray textures are not supported.", 64, 64, 5, 0, 4096},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Set for every row, so that a small limit from one case does not carry over into the
        // next.
        m_Caps->maxRenderTextureSize = c.maxSize;
        RenderTexture* rt = Make(c.width, c.height);
        rt->SetDimension(c.dimension);
        rt->SetColorFormat(c.format);
        LogCapture log;
        EXPECT_FALSE(rt->Create());
        EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
        EXPECT_FALSE(rt->IsCreated());
        // Needs its own check, because IsCreated looks at the colour and depth surfaces and would
        // miss a resolve surface left behind.
        EXPECT_FALSE(rt->GetResolvedColorSurfaceHandle().IsValid());
        EXPECT_EQ(0, rt->GetCreatedBytes());
    }
}

// A 3D texture's depth is bounded by the largest texture side, an array's by
// the device's slice count; the slice count is checked before anything is
// asked of the device, and one past either limit is refused.
TEST_F(RenderTextureTest, VolumeDepthIsCheckedAgainstTheDevicesLimits)
{
    // With support for 3D and array targets switched on, the depth limit is the only thing left
    // that can refuse these cases.
    m_Caps->supports3DTextures = true;
    m_Caps->hasRenderTo3D = true;
    m_Caps->supports2DArrayTextures = true;
    // Kept well below the render-texture limit of 4096 and different from the 16 slices. Depth 257
    // thus fails on this limit alone, and 17 slices fail although 17 is far below 256.
    m_Caps->maxTextureSize = 256;
    m_Caps->maxTextureArraySlices = 16;
    struct Case
    {
        TextureDimension dimension;
        int depth;
        bool created;
    };
    // Each limit is tested as a pair, the last value that fits and the first that does not, to
    // catch an off-by-one comparison.
    const Case cases[] = {
        { RenderTexture::kDim3D, 256, true },
        { RenderTexture::kDim3D, 257, false },
        { RenderTexture::kDim2DArray, 16, true },
        { RenderTexture::kDim2DArray, 17, false },
        // A plain 2D texture has one slice whatever the depth says.
        { RenderTexture::kDim2D, 100000, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "dimension " << int(c.dimension) << " depth " << c.depth);
        RenderTexture* rt = Make(16, 16);
        rt->SetDimension(c.dimension);
        rt->SetVolumeDepth(c.depth);
        LogCapture log;
        EXPECT_EQ(c.created, rt->Create());
        EXPECT_EQ(c.created, rt->IsCreated());
        const std::string message = "RenderTexture.Create failed: volume depth " + std::to_string(c.depth) + " is not supported.";
        EXPECT_EQ(c.created ? 0u : 1u, CountText(log.Text(), message.c_str())) << log.Text();
        if (c.created)
        {
            // Slices of a 3D texture count as layers just as array slices do. The 2D case reports
            // 1 even though its volume depth field holds 100000.
            EXPECT_EQ(c.dimension == RenderTexture::kDim2D ? 1 : c.depth, rt->GetTextureLayerCount());
        }
        rt->Release();
    }
}

// One halving takes 4096 to 2048, which fits. The texture's own width and height change too, so
// callers must read the size again after Create and not rely on what they set.
TEST_F(RenderTextureTest, OversizedPowerOfTwoIsHalvedSilently)
{
    m_Caps->maxRenderTextureSize = 2048;
    RenderTexture* rt = Make(4096, 4096);
    LogCapture log;
    ASSERT_TRUE(rt->Create());
    EXPECT_EQ("", log.Text());
    EXPECT_EQ(2048, rt->GetWidth());
    EXPECT_EQ(2048, rt->GetHeight());
    EXPECT_EQ(2048, rt->GetColorSurfaceHandle().object->width);
}

// With depth textures supported, a depth-format texture is its depth surface, so a request for no
// depth buffer cannot stand. Create raises depth format 0 to 1 in the field itself and logs that
// it did.
TEST_F(RenderTextureTest, NativeDepthWithoutDepthBufferGetsSixteenBits)
{
    m_Caps->supportsDepthTexture = true;
    RenderTexture* rt = Make();
    rt->SetColorFormat(RenderTexture::kFormatDepth);
    rt->SetDepthFormat(0);
    LogCapture log;
    ASSERT_TRUE(rt->Create());
    EXPECT_EQ(1u, CountText(log.Text(),
        "RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth buffer. Changing to a 16 bit depth buffer."));
    EXPECT_EQ(1, rt->GetDepthFormat());
    EXPECT_EQ(rt->GetTextureID(), rt->GetDepthSurfaceHandle().object->textureID) << "the depth surface is the texture";
    // A colour surface object still exists, but without an identifier: the texture's identifier
    // belongs to one surface only.
    EXPECT_FALSE(rt->GetColorSurfaceHandle().object->textureID.IsValid());
}

TEST_F(RenderTextureTest, CreateReleaseKeepsMapCountsAndBytes)
{
    // Counts are compared with their values at the start, because the global list may already hold
    // textures from elsewhere in the process.
    const int liveBefore = GetLiveRenderTextureCount();
    const int createdBefore = GetCreatedRenderTextureCount();
    RenderTexture* a = Make(128, 64);
    RenderTexture* b = Make(32, 32);
    ASSERT_TRUE(a->Create());
    ASSERT_TRUE(a->Create()) << "creating twice is fine";
    EXPECT_EQ(liveBefore + 1, GetLiveRenderTextureCount()) << "only created or loaded textures are listed";
    EXPECT_EQ(createdBefore + 1, GetCreatedRenderTextureCount());
    // Colour format 0 and depth format 2 take 4 bytes per pixel each, which gives 65536 bytes for
    // 128 x 64.
    EXPECT_EQ(128 * 64 * (4 + 4), a->GetCreatedBytes());
    EXPECT_EQ(a, RenderTextureMap::Query(a->GetColorSurfaceHandle().object));
    EXPECT_EQ(a, RenderTextureMap::Query(a->GetDepthSurfaceHandle().object));
    EXPECT_EQ(nullptr, RenderTextureMap::Query(nullptr));

    // Kept only as a key for the map. After Release the surface may be gone, so the pointer must
    // not be read.
    RenderSurfaceBase* oldColor = a->GetColorSurfaceHandle().object;
    a->Release();
    EXPECT_FALSE(a->IsCreated());
    EXPECT_EQ(0, a->GetCreatedBytes());
    EXPECT_EQ(nullptr, RenderTextureMap::Query(oldColor));
    EXPECT_EQ(createdBefore, GetCreatedRenderTextureCount());
    EXPECT_EQ(128, a->GetWidth()) << "settings survive a release";
    ASSERT_TRUE(a->Create());
    // b has had no Create call. It is made here, so that ReleaseAll below meets both an idle
    // texture and the active one.
    ASSERT_TRUE(RenderTexture::SetActive(b));
    EXPECT_TRUE(b->IsCreated()) << "SetActive creates";
    RenderTexture::ReleaseAll();
    EXPECT_FALSE(a->IsCreated());
    EXPECT_FALSE(b->IsCreated());
}

// The device must not stay bound to surfaces that are about to go. Release therefore logs an error
// and binds the back buffer, and GetActive, which looks at the bound surfaces, then finds no
// render texture.
TEST_F(RenderTextureTest, ReleasingTheActiveTextureFallsBackToTheBackBuffer)
{
    RenderTexture* rt = Make();
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    EXPECT_EQ(rt, RenderTexture::GetActive(0));
    LogCapture log;
    rt->Release();
    EXPECT_EQ(1u, CountText(log.Text(), "Releasing render texture that is set to be RenderTexture.active!"));
    EXPECT_EQ(nullptr, RenderTexture::GetActive(0));
    EXPECT_EQ(m_Device.GetBackBufferColorSurface().object, m_Device.lastSetup.color[0]);
}

// Follows the mip level, viewport, projection flip and flags from SetActive to the device. Mip 2
// of 256 x 128 is 64 x 32, and the viewport takes that size, not the full one.
TEST_F(RenderTextureTest, SetActiveViewportFlipAndFlags)
{
    RenderTexture* rt = Make(256, 128);
    rt->SetMipMap(true);
    rt->SetDepthFormat(0);
    m_Caps->usesOpenGLTextureCoords = false;
    ASSERT_TRUE(RenderTexture::SetActive(rt, 2));
    EXPECT_EQ(2, m_Device.lastSetup.mipLevel);
    EXPECT_EQ(RectInt(0, 0, 64, 32), m_Device.GetViewport());
    EXPECT_TRUE(m_Device.GetInvertProjectionMatrix());

    ASSERT_TRUE(RenderTexture::SetActive(rt, 40));
    // 256 halves to 1 in eight steps, so 8 is the last level. The height of 128 would reach 0
    // there but is held at 1.
    EXPECT_EQ(8, m_Device.lastSetup.mipLevel) << "clamped to the last mip of 256 x 128";
    EXPECT_EQ(RectInt(0, 0, 1, 1), m_Device.GetViewport());

    // A rectangle that no mip level would produce, so finding it again shows that the viewport was
    // left alone.
    m_Device.SetViewport(RectInt(1, 2, 3, 4));
    ASSERT_TRUE(RenderTexture::SetActive(rt, 0, -1, 0, RenderTexture::kFlagDontSetViewport));
    EXPECT_EQ(RectInt(1, 2, 3, 4), m_Device.GetViewport());

    struct FlagCase { uint32_t flags; uint32_t setupFlags; uint8_t colorLoad; uint8_t depthLoad; };
    // The SetActive bits are translated, not passed through. 4 and 8, which drop the old colour or
    // depth, become setup bits 1 and 2 and also set that load action to 2; 2 becomes 8; 0x10 and
    // 0x20 keep their values. All five together, 0x3E, give 8 + 1 + 2 + 0x10 + 0x20 = 0x3B.
    const FlagCase flagCases[] = {
        {0, 0, 0, 0}, {4, 1, 2, 0}, {8, 2, 0, 2}, {2, 8, 0, 0}, {0x10, 0x10, 0, 0}, {0x20, 0x20, 0, 0}, {0x3E, 0x3B, 2, 2},
    };
    for (const FlagCase& c : flagCases)
    {
        SCOPED_TRACE(c.flags);
        ASSERT_TRUE(RenderTexture::SetActive(rt, 0, -1, 0, c.flags));
        EXPECT_EQ(c.setupFlags, m_Device.lastSetup.flags);
        EXPECT_EQ(c.colorLoad, m_Device.lastSetup.colorLoadAction[0]);
        EXPECT_EQ(c.depthLoad, m_Device.lastSetup.depthLoadAction);
    }

    m_Caps->usesOpenGLTextureCoords = true;
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    EXPECT_FALSE(m_Device.GetInvertProjectionMatrix()) << "GL texture coordinates need no flip";
    // Set back to the state in which a render texture is flipped, so that the false below is due
    // to the back buffer and not to the capability.
    m_Caps->usesOpenGLTextureCoords = false;
    RenderTexture::SetBackbufferActive();
    EXPECT_FALSE(m_Device.GetInvertProjectionMatrix()) << "the back buffer is never flipped";
}

// The zero width makes Create fail inside SetActive. The call still returns true, since the back
// buffer was bound in its place, so the result alone does not tell a caller that its texture is
// active.
TEST_F(RenderTextureTest, FailedCreateInsideSetActiveTargetsTheBackBuffer)
{
    RenderTexture* rt = Make(0, 16);
    LogCapture log;
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    EXPECT_EQ(m_Device.GetBackBufferColorSurface().object, m_Device.lastSetup.color[0]);
    EXPECT_EQ(nullptr, RenderTexture::GetActive(0));
}

// Works from the width and height fields, so the texture need not be created. A negative origin
// moves to 0 and the size shrinks by the same amount: x -5 with width 20 becomes 0 with 15, and y
// -3 with height 20 becomes 0 with 17.
TEST_F(RenderTextureTest, FitGivenRectClipsToTheTexture)
{
    RenderTexture* rt = Make(100, 50);
    struct Case { int x, y, w, h, ex, ey, ew, eh; };
    const Case cases[] = {
        {0, 0, 10, 10, 0, 0, 10, 10}, {-5, -3, 20, 20, 0, 0, 15, 17}, {10, 10, 500, 500, 10, 10, 100, 50},
    };
    for (const Case& c : cases)
    {
        int x = c.x, y = c.y, w = c.w, h = c.h;
        rt->FitGivenRect(x, y, w, h);
        EXPECT_EQ(c.ex, x);
        EXPECT_EQ(c.ey, y);
        EXPECT_EQ(c.ew, w);
        EXPECT_EQ(c.eh, h);
    }
}

// The estimate is static and needs no texture, only capabilities. A mip chain adds a third of the
// colour bytes: 262144 + 87381 in the second row. The cube row counts its colour six times but its
// depth once. With native support, formats 1 and 3 cost only their depth buffer. The last row
// comes to 2^37 bytes, and its cast comes first so that the expected product is itself computed in
// 64 bits.
TEST_F(RenderTextureTest, EstimateFormulaIn64Bits)
{
    m_Caps->supportsDepthTexture = true;
    m_Caps->hasNativeShadowMap = true;
    struct Case { int w, h, depth; RenderTextureFormat color; DepthBufferFormat depthFormat; TextureDimension dim; bool mips; int64_t bytes; };
    const Case cases[] = {
        {256, 256, 1, 0, 2, 2, false, 256 * 256 * 8},
        {256, 256, 1, 0, 0, 2, true, 256 * 256 * 4 + 256 * 256 * 4 / 3},
        {64, 64, 1, 11, 1, 4, false, 64 * 64 * 16 * 6 + 64 * 64 * 2},
        {32, 32, 8, 16, 0, 3, false, 32 * 32 * 8},
        {32, 32, 8, 16, 0, 5, false, 32 * 32 * 8},
        {128, 128, 1, 1, 2, 2, false, 128 * 128 * 4},
        {128, 128, 1, 3, 1, 2, false, 128 * 128 * 2},
        {2048, 2048, 2048, 11, 0, 3, false, int64_t(2048) * 2048 * 2048 * 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, RenderTexture::EstimateRenderTextureSize(c.w, c.h, c.depth, c.color, c.depthFormat, c.dim, c.mips))
            << c.w << "x" << c.h << " format " << c.color;
    // The mip request is now ignored, so the extra third disappears.
    m_Caps->hasRenderTextureMips = false;
    EXPECT_EQ(256 * 256 * 4, RenderTexture::EstimateRenderTextureSize(256, 256, 1, 0, 0, 2, true));
    // Without depth textures, format 1 is counted as a colour surface of 4 bytes per pixel; depth
    // format 0 adds nothing.
    m_Caps->supportsDepthTexture = false;
    EXPECT_EQ(128 * 128 * 4, RenderTexture::EstimateRenderTextureSize(128, 128, 1, 1, 0, 2, false));
}

// Depth format 2 has stencil and format 1 has not. A null texture stands for the back buffer.
TEST_F(RenderTextureTest, StencilNeedsTheDeviceAndADepthWithStencil)
{
    RenderTexture* rt = Make();
    EXPECT_TRUE(RenderTextureSupportsStencil(rt));
    rt->SetDepthFormat(1);
    EXPECT_FALSE(RenderTextureSupportsStencil(rt));
    EXPECT_TRUE(RenderTextureSupportsStencil(nullptr));
    m_Caps->supportsStencil = false;
    // Back to a format with stencil, so that only the missing device support can give the false.
    rt->SetDepthFormat(2);
    EXPECT_FALSE(RenderTextureSupportsStencil(rt));
}

// When a separate resolve surface exists, it carries the texture's identifier, and grabs must go
// there; pixels put into the multisampled surface would not be what samplers read.
TEST_F(RenderTextureTest, GrabAndResolveUseTheRightSurface)
{
    m_Caps->hasMultiSample = true;
    // The masks hold 1, 2 and 4 but not 8, so the request for 8 samples below is halved once to 4.
    for (int f = 0; f < RenderTexture::kFormatCount; f++)
        m_Caps->renderTextureSampleMasks[f] = 1 | 2 | 4;
    for (int d = 0; d < RenderTexture::kDepthFormatCount; d++)
        m_Caps->depthSampleMasks[d] = 1 | 2 | 4;
    m_Caps->hasMultiSampleAutoResolve = false;
    RenderTexture* msaa = Make();
    msaa->SetAntiAliasing(8);
    ASSERT_TRUE(msaa->Create());
    EXPECT_EQ(4, msaa->GetColorSurfaceHandle().object->samples) << "halved to what the masks allow";
    ASSERT_TRUE(msaa->GetResolvedColorSurfaceHandle().IsValid());
    EXPECT_EQ(msaa->GetTextureID(), msaa->GetResolvedColorSurfaceHandle().object->textureID);
    // Drops the calls made during creation, so that the first recorded one comes from the resolve.
    m_Device.ClearCalls();
    msaa->ResolveAntiAliasedSurface();
    msaa->GrabPixels(-2, 0, 10, 10);
    const std::vector<std::string>& calls = m_Device.GetCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(0u, calls[0].find("ResolveColorSurface"));
    ASSERT_EQ(1u, m_Device.grabbedInto.size());
    EXPECT_EQ(msaa->GetResolvedColorSurfaceHandle().object, m_Device.grabbedInto[0]) << "the resolve surface carries the texture";

    // Without a resolve surface of its own, the colour surface carries the
    // texture (a device that resolves by itself, or one that cannot
    // multisample and made the texture with one sample): the grab goes there.
    struct Case { const char* what; bool multiSample; bool autoResolve; };
    const Case cases[] = {{"auto-resolving device", true, true}, {"device without multisampling", false, false}};
    for (const Case& c : cases)
    {
        m_Caps->hasMultiSample = c.multiSample;
        m_Caps->hasMultiSampleAutoResolve = c.autoResolve;
        RenderTexture* rt = Make();
        rt->SetAntiAliasing(2);
        ASSERT_TRUE(rt->Create()) << c.what;
        EXPECT_FALSE(rt->GetResolvedColorSurfaceHandle().IsValid()) << c.what;
        EXPECT_EQ(rt->GetTextureID(), rt->GetColorSurfaceHandle().object->textureID) << c.what;
        // The grab into the multisampled texture, or the one from the previous case, is still in
        // the list.
        m_Device.grabbedInto.clear();
        rt->GrabPixels(0, 0, 8, 8);
        ASSERT_EQ(1u, m_Device.grabbedInto.size()) << c.what;
        EXPECT_EQ(rt->GetColorSurfaceHandle().object, m_Device.grabbedInto[0]) << c.what;
    }
}

// Uses two default-made surfaces on the stack. They do not differ in content, so a map that
// compared anything but addresses would find b after a was added.
TEST_F(RenderTextureTest, SurfaceMapKeysAreAddresses)
{
    RenderSurfaceBase a, b;
    RenderTexture* rt = Make();
    RenderTextureMap::Update(&a, rt);
    // A null surface must be accepted without disturbing the entry for a.
    RenderTextureMap::Update(nullptr, rt);
    EXPECT_EQ(rt, RenderTextureMap::Query(&a));
    EXPECT_EQ(nullptr, RenderTextureMap::Query(&b));
    RenderTextureMap::Update(&a, nullptr);
    EXPECT_EQ(nullptr, RenderTextureMap::Query(&a)) << "an update replaces";
    RenderTextureMap::Update(&b, rt);
    RenderTextureMap::Remove(&b);
    // A second removal of the same surface must do nothing, so callers need not track whether it
    // is still in the map.
    RenderTextureMap::Remove(&b);
    EXPECT_EQ(nullptr, RenderTextureMap::Query(&b));
}

namespace
{
    // Runs the texture's own transfer into memory. The bytes are complete only after
    // CompleteWriting, which is why it comes before the return.
    dynamic_array<uint8_t> WriteStored(RenderTexture& rt)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        rt.VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
        return bytes;
    }
    // Fills the fields exactly as stored, valid or not. The checks run in AwakeFromLoad, so a
    // caller must call that before using the texture.
    void ReadStored(dynamic_array<uint8_t>& bytes, RenderTexture& rt)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        rt.VirtualRedirectTransfer(reader);
        cache.End();
    }
    // Offsets in the stored form of an unnamed render texture.
    enum { kRTOffWidth = 4, kRTOffHeight = 8, kRTOffAA = 12, kRTOffDepth = 16, kRTOffColor = 20, kRTOffMipMap = 24, kRTOffSettings = 28, kRTStoredSize = 44 };
    // Does no range check: at + 4 must stay within the stored size of 44. The copy through memcpy
    // works at any alignment.
    void PutStored32(dynamic_array<uint8_t>& bytes, size_t at, int32_t value) { memcpy(bytes.data() + at, &value, 4); }
}

// First a plain round trip, into a texture whose defaults differ from every value compared, then
// the same bytes with bad values written over them.
TEST_F(RenderTextureTest, StoredFormRoundTripsAndLoadingAppliesTheSetterRules)
{
    RenderTexture* source = Make(320, 200);
    source->SetAntiAliasing(4);
    source->SetColorFormat(2);
    source->SetDepthFormat(1);
    dynamic_array<uint8_t> bytes = WriteStored(*source);
    // Guards the offsets used below. A field added to the stored form, or a name on the texture,
    // would shift them and the edits would hit the wrong values.
    ASSERT_EQ(size_t(kRTStoredSize), bytes.size());
    int32_t width = 0;
    memcpy(&width, bytes.data() + kRTOffWidth, 4);
    EXPECT_EQ(320, width);

    RenderTexture* copy = Make();
    ReadStored(bytes, *copy);
    copy->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(320, copy->GetWidth());
    EXPECT_EQ(200, copy->GetHeight());
    EXPECT_EQ(4, copy->GetAntiAliasing());
    EXPECT_EQ(2, copy->GetColorFormat());
    EXPECT_EQ(1, copy->GetDepthFormat());
    // The texel size is not among the stored offsets; loading derives it from the width.
    EXPECT_FLOAT_EQ(1.0f / 320, copy->GetTexelSizeX());

    // A hostile file: invalid formats and sample count, a zero width, a repeat wrap on a non-power-of-two size.
    PutStored32(bytes, kRTOffWidth, 0);
    PutStored32(bytes, kRTOffAA, 3);
    PutStored32(bytes, kRTOffDepth, 7);
    PutStored32(bytes, kRTOffColor, 40);
    // The wrap mode is the last of the settings, at offset 28 + 12 = 40. The height is still 200,
    // so the size stays a non-power of two even after the width is corrected, and loading must
    // change the mode to 1.
    PutStored32(bytes, kRTOffSettings + 12, 0);
    RenderTexture* hostile = Make();
    ReadStored(bytes, *hostile);
    LogCapture log;
    hostile->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Zero is raised to 1. The invalid formats and sample count fall back to the constructed
    // defaults 0, 2 and 1, with one error logged for each.
    EXPECT_EQ(1, hostile->GetWidth());
    EXPECT_EQ(0, hostile->GetColorFormat());
    EXPECT_EQ(2, hostile->GetDepthFormat());
    EXPECT_EQ(1, hostile->GetAntiAliasing());
    EXPECT_EQ(1, hostile->GetSettings().m_WrapMode);
    EXPECT_EQ(1u, CountText(log.Text(), "Invalid RenderTextureFormat!"));
    EXPECT_EQ(1u, CountText(log.Text(), "Invalid DepthBufferFormat!"));
    EXPECT_EQ(1u, CountText(log.Text(), "Invalid antiAliasing value (must be 1, 2, 4 or 8)"));
    // The corrected fields must be usable: with a width still at 0, Create would fail.
    EXPECT_TRUE(hostile->Create());
}
