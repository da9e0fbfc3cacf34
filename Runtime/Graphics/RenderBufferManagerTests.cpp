// The temporary render-texture pool on the recording null device: which
// requests reuse a released texture (exact parameters, oldest release
// first) and what a reused texture is reset to, sizes taken from the
// current camera, the requests refused, release errors, the age-based
// collection and clean-up. Each test has a pool of its own; the global
// manager is left alone.
#include <gtest/gtest.h>
#include <climits>
#include <memory>
#include <string>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Math/ColorSpaceConversion.h"

namespace
{
    // Fixture for the pool tests. CameraTestBase supplies the device and camera helpers; on top of
    // it come fixed graphics capabilities, a fresh RenderTextureMap and one pool, torn down in the
    // reverse order.
    class RenderBufferManagerTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            // The tests ask for colour formats 0 and 1 by number, so support for them must not
            // depend on what the null device reports.
            for (int f = 0; f < 4; f++)
                m_Caps->supportsRenderTextureFormat[f] = true;
            m_Caps->supportsRenderTextures = true;
            // Well above the largest size a test asks for (256), so no request here meets the size
            // limit.
            m_Caps->maxRenderTextureSize = 4096;
            // The tests request 2 and 4 samples, and one reads the sample count back from the
            // texture.
            m_Caps->hasMultiSample = true;
            m_Caps->supportsDepthTexture = false;
            RenderTextureMap::Initialize();
            m_Pool.reset(new RenderBufferManager());
        }
        void TearDown() override
        {
            // The viewport test leaves its camera current. The render manager outlives the test,
            // so the pointer is cleared before the camera goes away.
            GetRenderManager().SetCurrentCamera(nullptr);
            // The pool goes while RenderTextureMap is still up, because it may still own textures
            // that a test never released.
            m_Pool.reset();
            RenderTextureMap::Cleanup();
            CameraTestBase::TearDown();
        }
        // Depth format, colour format, read/write mode and VR usage are fixed here. Two calls with
        // the same size, flags and sample count are therefore the same request, which the reuse
        // tests rely on.
        RenderTexture* Get(int width, int height, uint32_t flags = 0, int antiAliasing = 1)
        {
            return m_Pool->GetTempBuffer(width, height, RenderTexture::kDepth24, 0, flags, kRTReadWriteDefault, 0, antiAliasing);
        }
        // Takes an ID and not a pointer, since a destroyed texture must not be touched. Tests read
        // the ID while the texture still exists.
        static bool Alive(int instanceID) { return InstanceIDToObject(instanceID) != nullptr; }
        // Matches the start of each recorded call, so whatever is recorded after the name does not
        // matter. A longer call name with the same beginning would be counted too.
        int CountCalls(const std::string& name) const
        {
            int n = 0;
            for (const std::string& call : m_Device.GetCalls())
                n += call.compare(0, name.size(), name) == 0 ? 1 : 0;
            return n;
        }

        ScopedGraphicsCaps m_Caps;
        std::unique_ptr<RenderBufferManager> m_Pool;
    };

    // A request: size, formats, flags and the rest of GetTempBuffer's arguments.
    struct Request
    {
        const char* what;
        int width, height;
        DepthBufferFormat depth;
        RenderTextureFormat color;
        uint32_t flags;
        int vrUsage;
        int antiAliasing;
    };
    // The request that the exact-match test varies, one field at a time.
    const Request kBase = {"base", 64, 32, RenderTexture::kDepth24, 0, 0, 0, 1};

    // The read/write mode is always the default one, so a Request cannot vary sRGB; that part of
    // the key has its own test.
    RenderTexture* Issue(RenderBufferManager& pool, const Request& r)
    {
        return pool.GetTempBuffer(r.width, r.height, r.depth, r.color, r.flags, kRTReadWriteDefault, r.vrUsage, r.antiAliasing);
    }
}

TEST_F(RenderBufferManagerTest, NewBufferIsNamedHiddenAndCreatedWithTheRequestedParameters)
{
    RenderTexture* rt = m_Pool->GetTempBuffer(64, 32, RenderTexture::kDepth16, 1, RenderBufferManager::kRBDepthFlag,
        kRTReadWriteLinear, 0, 2);
    ASSERT_NE(nullptr, rt);
    EXPECT_STREQ("TempBuffer 1 64x32", rt->GetName());
    EXPECT_EQ(61u, rt->GetHideFlags());
    EXPECT_TRUE(rt->IsCreated());
    EXPECT_EQ(64, rt->GetWidth());
    EXPECT_EQ(32, rt->GetHeight());
    EXPECT_EQ(RenderTexture::kDepth16, rt->GetDepthFormat());
    EXPECT_EQ(1, rt->GetColorFormat());
    EXPECT_EQ(2, rt->GetAntiAliasing());
    EXPECT_EQ(RenderTexture::kDim2D, rt->GetDimension());
    ASSERT_TRUE(rt->GetDepthSurfaceHandle().IsValid());
    EXPECT_NE(0u, rt->GetDepthSurfaceHandle().object->flags & 0x20u) << "the depth flag reaches the depth surface";
    EXPECT_EQ(1u, m_Pool->GetTakenBuffers().size());

    // 16 by 16 meets both cube map rules, square and a power of two.
    RenderTexture* cube = m_Pool->GetTempBuffer(16, 16, 0, 0, RenderBufferManager::kRBCubemap, 0, 0, 1);
    ASSERT_NE(nullptr, cube);
    EXPECT_STREQ("TempBuffer 2 16x16", cube->GetName()) << "the counter numbers every texture the pool makes";
    EXPECT_EQ(RenderTexture::kDimCube, cube->GetDimension());

    RenderTexture* lazy = Get(8, 8, RenderBufferManager::kRBCreatedLazily);
    ASSERT_NE(nullptr, lazy);
    EXPECT_FALSE(lazy->IsCreated()) << "a lazy buffer is created by its first use";
    EXPECT_EQ(3, m_Pool->GetTempBufferCount());
}

// A placeholder format has to be resolved before the free list is searched. If the placeholder
// itself were kept as the parameter, the last request, which names the device's format directly,
// would make a second texture.
TEST_F(RenderBufferManagerTest, DefaultFormatsStandForTheDevicesFormats)
{
    RenderTexture* ldr = m_Pool->GetTempBuffer(8, 8, 0, RenderTexture::kFormatDefault, 0, 0, 0, 1);
    RenderTexture* hdr = m_Pool->GetTempBuffer(8, 8, 0, RenderTexture::kFormatDefaultHDR, 0, 0, 0, 1);
    ASSERT_NE(nullptr, ldr);
    ASSERT_NE(nullptr, hdr);
    EXPECT_EQ(m_Device.GetDefaultRTFormat(), ldr->GetColorFormat());
    EXPECT_EQ(m_Device.GetDefaultHDRRTFormat(), hdr->GetColorFormat());
    m_Pool->ReleaseTempBuffer(ldr);
    EXPECT_EQ(ldr, m_Pool->GetTempBuffer(8, 8, 0, m_Device.GetDefaultRTFormat(), 0, 0, 0, 1))
        << "the default format and the device's own one are the same request";
}

TEST_F(RenderBufferManagerTest, OnlyAnExactMatchReusesAReleasedBuffer)
{
    const Request differing[] = {
        {"width", 128, 32, RenderTexture::kDepth24, 0, 0, 0, 1},
        {"height", 64, 16, RenderTexture::kDepth24, 0, 0, 0, 1},
        {"depth format", 64, 32, RenderTexture::kDepth16, 0, 0, 0, 1},
        {"colour format", 64, 32, RenderTexture::kDepth24, 1, 0, 0, 1},
        {"depth flag", 64, 32, RenderTexture::kDepth24, 0, RenderBufferManager::kRBDepthFlag, 0, 1},
        {"VR usage", 64, 32, RenderTexture::kDepth24, 0, 0, 1, 1},
        {"anti-aliasing", 64, 32, RenderTexture::kDepth24, 0, 0, 0, 4},
    };
    // Each pass ends with both textures released, and the base texture is the only free one with
    // kBase's parameters, so the next pass gets the same one back. The differing textures pile up
    // in the free list.
    for (const Request& r : differing)
    {
        SCOPED_TRACE(r.what);
        RenderTexture* base = Issue(*m_Pool, kBase);
        ASSERT_NE(nullptr, base);
        m_Pool->ReleaseTempBuffer(base);
        RenderTexture* other = Issue(*m_Pool, r);
        ASSERT_NE(nullptr, other);
        EXPECT_NE(base, other);
        // Had the differing request taken the base texture, this call would have to make a new one
        // and the pointers would differ.
        EXPECT_EQ(base, Issue(*m_Pool, kBase)) << "the released buffer waited for its own parameters";
        m_Pool->ReleaseTempBuffer(other);
        EXPECT_EQ(other, Issue(*m_Pool, r));
        m_Pool->ReleaseTempBuffer(base);
        m_Pool->ReleaseTempBuffer(other);
    }
    // The lazy flag is not a parameter: a lazy request takes a created buffer.
    Request lazy = kBase;
    lazy.flags = RenderBufferManager::kRBCreatedLazily;
    // Seven passes leave eight free textures: the base one and one for each differing request. The
    // lazy request must bring that down to seven, which shows that it took one of them.
    const size_t freeBefore = m_Pool->GetFreeBuffers().size();
    RenderTexture* reused = Issue(*m_Pool, lazy);
    EXPECT_EQ(freeBefore - 1, m_Pool->GetFreeBuffers().size());
    EXPECT_TRUE(reused->IsCreated());
}

TEST_F(RenderBufferManagerTest, SRGBIsPartOfTheKeyInLinearColorSpace)
{
    if (GetActiveColorSpace() != -1)
        GTEST_SKIP() << "a colour-space query is installed; it is not this test's to replace";
    // The query is global state. No ASSERT stands between here and the reset below, so the test
    // cannot return early and leave it installed for other tests.
    SetValidatedColorSpaceQuery([] { return 1; });
    RenderTexture* srgb = m_Pool->GetTempBuffer(8, 8, 0, 0, 0, kRTReadWriteDefault, 0, 1);
    RenderTexture* linear = m_Pool->GetTempBuffer(8, 8, 0, 0, 0, kRTReadWriteLinear, 0, 1);
    RenderTexture* hdr = m_Pool->GetTempBuffer(8, 8, 0, RenderTexture::kFormatDefaultHDR, 0, kRTReadWriteDefault, 0, 1);
    // The flags are copied while the query is installed and checked only after it has been
    // removed.
    const bool srgbFlag = srgb->GetSRGBReadWrite(), linearFlag = linear->GetSRGBReadWrite(), hdrFlag = hdr->GetSRGBReadWrite();
    m_Pool->ReleaseTempBuffer(srgb);
    // The first linear texture is still handed out, so the sRGB one is the only free 8 by 8
    // texture of this format. A key without sRGB would return it here.
    RenderTexture* again = m_Pool->GetTempBuffer(8, 8, 0, 0, 0, kRTReadWriteLinear, 0, 1);
    SetValidatedColorSpaceQuery(nullptr);
    EXPECT_TRUE(srgbFlag);
    EXPECT_FALSE(linearFlag);
    EXPECT_FALSE(hdrFlag) << "the default HDR format is never sRGB";
    EXPECT_NE(srgb, again) << "an sRGB buffer is not handed to a linear request";
}

TEST_F(RenderBufferManagerTest, ReuseTakesTheOldestReleaseAndResetsSampling)
{
    RenderTexture* first = Get(32, 32);
    RenderTexture* second = Get(32, 32);
    ASSERT_NE(first, second);
    // Each value differs from the one expected after reuse, so every check below proves a reset
    // and not merely an untouched default.
    first->GetSettings().m_FilterMode = kTexFilterNearest;
    first->GetSettings().m_WrapMode = kTexWrapModeRepeat;
    first->GetSettings().m_Aniso = 9;
    first->GetSettings().m_MipBias = 2.0f;
    // Released in the opposite order to their creation, so that taking the oldest release cannot
    // be confused with taking the oldest texture.
    m_Pool->ReleaseTempBuffer(second);
    m_Pool->ReleaseTempBuffer(first);
    // From here on only the two reuses are recorded, which makes the expected count of
    // SetTextureParams one for each texture.
    m_Device.ClearCalls();
    EXPECT_EQ(second, Get(32, 32)) << "released first, handed out first";
    EXPECT_EQ(first, Get(32, 32));
    const TextureSettings& settings = first->GetSettings();
    EXPECT_EQ(kTexFilterBilinear, settings.m_FilterMode);
    EXPECT_EQ(kTexWrapModeClamp, settings.m_WrapMode);
    EXPECT_EQ(0, settings.m_Aniso);
    EXPECT_EQ(0.0f, settings.m_MipBias);
    EXPECT_EQ(2, CountCalls("SetTextureParams")) << "the reset settings reach the device";
    EXPECT_EQ(0, CountCalls("CreateColorRenderSurfacePlatform")) << "reuse makes no surfaces";
    EXPECT_EQ(2, m_Pool->GetTempBufferCount());
}

// The same texture goes through both kinds of reuse. The calls are not cleared between them, but
// the plain reuse is shown to add no discard, so the two counted at the end belong to the lazy
// one.
TEST_F(RenderBufferManagerTest, LazyReuseDiscardsContentsAndPlainReuseKeepsThem)
{
    RenderTexture* rt = Get(16, 16);
    ASSERT_TRUE(rt->IsCreated());
    m_Pool->ReleaseTempBuffer(rt);
    m_Device.ClearCalls();
    ASSERT_EQ(rt, Get(16, 16));
    EXPECT_EQ(0, CountCalls("DiscardContents"));
    m_Pool->ReleaseTempBuffer(rt);
    ASSERT_EQ(rt, Get(16, 16, RenderBufferManager::kRBCreatedLazily));
    EXPECT_EQ(2, CountCalls("DiscardContents")) << "colour and depth";
    EXPECT_TRUE(rt->IsCreated()) << "discarded, not destroyed";
}

TEST_F(RenderBufferManagerTest, NonPositiveSizesComeFromTheCurrentCamerasViewport)
{
    // Must run before a camera is made current below.
    EXPECT_EQ(nullptr, Get(-1, -1)) << "no current camera";
    UseScreen(200, 100);
    Camera& camera = MakeCamera();
    GetRenderManager().SetCurrentCamera(&camera);
    const RectInt viewport = camera.GetScreenViewportRectInt();
    ASSERT_EQ(200, viewport.width);
    ASSERT_EQ(100, viewport.height);
    struct Case { int width, height, expectedWidth, expectedHeight; };
    // A negative size divides the 200 by 100 viewport in whole numbers: -2 gives 200 / 2 = 100,
    // and -3 gives 100 / 3 = 33. Zero takes the full size. With -400 the width is 200 / 400 = 0,
    // and the request is refused although the height would be 100. INT_MIN is the edge case whose
    // negation does not fit in an int; it too must end in a refusal.
    const Case cases[] = {
        {-2, -2, 100, 50},
        {256, 0, 200, 100},  // one size from the viewport takes both
        {0, 32, 200, 100},
        {-1, -3, 200, 33},
        {-400, -1, 0, 0},    // nothing left: refused
        {INT_MIN, -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        RenderTexture* rt = Get(c.width, c.height);
        // A zero expected width marks a row that must be refused.
        if (c.expectedWidth == 0)
        {
            EXPECT_EQ(nullptr, rt);
            continue;
        }
        ASSERT_NE(nullptr, rt);
        EXPECT_EQ(c.expectedWidth, rt->GetWidth());
        EXPECT_EQ(c.expectedHeight, rt->GetHeight());
    }
    // The camera is still current here, so a missing camera cannot be the reason for the null.
    EXPECT_EQ(nullptr, Get(-1, -1, RenderBufferManager::kRBCubemap)) << "a cube map never takes the camera's size";
}

TEST_F(RenderBufferManagerTest, InvalidRequestsReturnNullSilently)
{
    struct Case { const char* what; int width, height; uint32_t flags; int antiAliasing; };
    // Each row breaks a single rule: 16 by 8 has two powers of two but is not square, 12 by 12 is
    // square but not a power of two. The last row shows that one positive size is not enough
    // without a camera.
    const Case cases[] = {
        {"anti-aliasing 0", 8, 8, 0, 0},
        {"anti-aliasing 3", 8, 8, 0, 3},
        {"anti-aliasing 16", 8, 8, 0, 16},
        {"cube not square", 16, 8, RenderBufferManager::kRBCubemap, 1},
        {"cube not a power of two", 12, 12, RenderBufferManager::kRBCubemap, 1},
        {"size without a camera", 0, 8, 0, 1},
    };
    LogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(nullptr, Get(c.width, c.height, c.flags, c.antiAliasing)) << c.what;
    EXPECT_EQ("", log.Text());
    // A refused request must use up no number and leave no entry among the taken textures.
    EXPECT_EQ(0, m_Pool->GetTempBufferCount());
    EXPECT_TRUE(m_Pool->GetTakenBuffers().empty());
}

TEST_F(RenderBufferManagerTest, ReleasingWhatThePoolDidNotHandOutIsAnError)
{
    const std::string kMessage = "Attempting to release RenderTexture that were not gotten as a temp buffer";
    RenderTexture* rt = Get(8, 8);
    LogCapture log;
    m_Pool->ReleaseTempBuffer(nullptr);
    m_Pool->ReleaseTempBuffer(rt);
    EXPECT_EQ("", log.Text());
    // The texture is already free, so the pool no longer counts it as handed out. Listing it twice
    // would let two later requests receive the same texture.
    m_Pool->ReleaseTempBuffer(rt);
    EXPECT_EQ(1u, CountText(log.Text(), kMessage)) << "the second release";
    EXPECT_EQ(1u, m_Pool->GetFreeBuffers().size()) << "listed free once";

    // Made without the pool, so the pool must neither list it nor own it; the test destroys it
    // itself at the end.
    RenderTexture* foreign = static_cast<RenderTexture*>(
        Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Pool->ReleaseTempBuffer(foreign);
    // The log is cumulative: one error from the second release and one from this texture.
    EXPECT_EQ(2u, CountText(log.Text(), kMessage));
    EXPECT_EQ(1u, m_Pool->GetFreeBuffers().size());
    DestroySingleObject(foreign);
}

TEST_F(RenderBufferManagerTest, AFreeBufferDiesAfterItsAgeLimit)
{
    // Two collections go by before the release, so the age has to be counted from the release and
    // not from the pool's start.
    m_Pool->GarbageCollect(15);
    m_Pool->GarbageCollect(15);
    RenderTexture* rt = Get(8, 8);
    RenderTexture* kept = Get(4, 4);
    const int id = rt->GetInstanceID();
    const int keptID = kept->GetInstanceID();
    m_Pool->ReleaseTempBuffer(rt);
    // The limit is inclusive: after 15 collections the texture is 15 frames old and stays, and the
    // 16th makes it older than 15.
    for (int frame = 1; frame <= 15; frame++)
    {
        m_Pool->GarbageCollect(15);
        ASSERT_TRUE(Alive(id)) << "collection " << frame;
    }
    m_Pool->GarbageCollect(15);
    EXPECT_FALSE(Alive(id)) << "the 16th collection";
    EXPECT_TRUE(m_Pool->GetFreeBuffers().empty());
    EXPECT_TRUE(Alive(keptID)) << "a buffer handed out is never collected";

    m_Pool->ReleaseTempBuffer(kept);
    m_Pool->GarbageCollect(0);
    EXPECT_FALSE(Alive(keptID)) << "0 takes every free buffer";
}

TEST_F(RenderBufferManagerTest, AFreeBufferDestroyedElsewhereIsSkippedAndDropped)
{
    RenderTexture* gone = Get(8, 8);
    RenderTexture* waiting = Get(8, 8);
    // Released first, so the entry about to die is the oldest match and the search meets it before
    // the live one.
    m_Pool->ReleaseTempBuffer(gone);
    m_Pool->ReleaseTempBuffer(waiting);
    DestroySingleObject(gone);
    EXPECT_EQ(waiting, Get(8, 8));
    // The dead entry is far younger than 15 frames, so it is dropped for its missing texture and
    // not for its age.
    m_Pool->GarbageCollect(15);
    EXPECT_TRUE(m_Pool->GetFreeBuffers().empty()) << "the dead entry goes at the next collection";
}

TEST_F(RenderBufferManagerTest, CleanupDestroysTakenAndFreeBuffers)
{
    // Never released, so this texture is still among the taken ones when the clean-up runs.
    const int taken = Get(8, 8)->GetInstanceID();
    RenderTexture* released = Get(16, 16);
    const int freeID = released->GetInstanceID();
    m_Pool->ReleaseTempBuffer(released);
    m_Pool->Cleanup();
    EXPECT_FALSE(Alive(taken));
    EXPECT_FALSE(Alive(freeID));
    EXPECT_TRUE(m_Pool->GetFreeBuffers().empty());
    EXPECT_TRUE(m_Pool->GetTakenBuffers().empty());
    EXPECT_NE(nullptr, Get(8, 8)) << "the pool works on after a clean-up";
}
