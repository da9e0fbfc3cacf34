// Render targets, render surfaces, read-back and grab on Mesa: rendering
// (clearing) into render textures and reading the pixels back through the
// device; one framebuffer per distinct setup, checked once; every colour
// format the probes report round-trips; depth attachments, cube faces,
// aliases, destroying the active target, sub-rectangle reads and their
// refusal, screenshots, grabs from the window and from a texture, and the
// blit quad.
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include <cmath>
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/Image.h"

namespace
{
    // A read that GL rejects: the next glGetError reports it.
    struct FailingReadGL
    {
        // Takes the place of glReadPixels in the table of entry points. It writes nothing to the
        // destination and only raises the flag that Error reports.
        static void Call(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) { s_Failed = true; }
        // Reading the error clears it, as the real glGetError does: the first call after a read
        // gives GL_INVALID_OPERATION, the next GL_NO_ERROR. Code that drains errors in a loop
        // therefore comes to an end.
        static GLenum Error() { const bool f = s_Failed; s_Failed = false; return f ? GLenum(GL_INVALID_OPERATION) : GLenum(GL_NO_ERROR); }
        // Static because the two functions are installed as plain function pointers, which carry
        // no object with them.
        static inline bool s_Failed = false;
    };

    // Nothing checks that F fits the named entry point. The caller has to pass the matching PFNGL
    // type, or the call goes through a wrong signature.
    template<typename F> F LookUpGLFB(const char* name) { return reinterpret_cast<F>(gles::GetProcAddress(name)); }

    class RenderTargetsTest : public GLESDeviceTest
    {
    protected:
        // With texture false the surface is created with an empty TextureID. The multisample tests
        // use that and expect the pixels to live in the surface's own GL buffer instead of in a
        // texture.
        RenderSurfaceBase* Color(int w, int h, RenderTextureFormat format = 0, TextureDimension dim = kTexDim2D, int samples = 1,
            bool texture = true, unsigned int flags = 0)
        {
            const TextureID id = texture ? m_Device->CreateTextureID() : TextureID();
            RenderSurfaceHandle rs = m_Device->CreateRenderColorSurface(id, w, h, samples, 1, dim, format, flags);
            m_Surfaces.push_back(rs.object);
            return rs.object;
        }
        // Gives a renderbuffer-backed depth surface unless texture is true. The surface is
        // recorded like the colour ones, so TearDown releases it even when a test stops at a
        // failed assertion.
        RenderSurfaceBase* Depth(int w, int h, DepthBufferFormat format = 2, bool texture = false)
        {
            const TextureID id = texture ? m_Device->CreateTextureID() : TextureID();
            RenderSurfaceHandle rs = m_Device->CreateRenderDepthSurface(id, w, h, 1, kTexDim2D, format, 0);
            m_Surfaces.push_back(rs.object);
            return rs.object;
        }
        // The setup is built afresh on each call, so equal arguments give equal setups; the test
        // for skipped repeats relies on that. A face of -1 stands for no particular face, and the
        // cube test passes 0 to 5.
        void Target(RenderSurfaceBase* color, RenderSurfaceBase* depth, int face = -1, uint32_t flags = 0)
        {
            GfxRenderTargetSetup setup;
            setup.color[0] = color;
            setup.depth = depth;
            setup.colorCount = 1;
            setup.cubemapFace = face;
            setup.flags = flags;
            m_Device->SetRenderTargets(setup);
        }
        void Destroy(RenderSurfaceBase* rs)
        {
            RenderSurfaceHandle handle(rs);
            m_Device->DestroyRenderSurface(handle);
            // The entry is set to null and not erased. TearDown walks m_Surfaces in a range-for
            // while it calls this method, and erasing would invalidate its iterator. The null also
            // keeps TearDown from destroying a surface the test has already destroyed.
            for (RenderSurfaceBase*& s : m_Surfaces)
                if (s == rs)
                    s = nullptr;
        }
        GLuint TextureOf(RenderSurfaceBase* rs) { return gles::SurfaceTexture(static_cast<RenderSurfaceGLES*>(rs)); }
        GfxFramebufferGLES& Framebuffer() { return m_Device->GetFramebuffer(); }
        // Clears a target of each colour format the caps allow and reads the clear colour back; counts them in tested.
        void RoundTripClearColourOfEveryFormat(int& tested);
        void TearDown() override
        {
            if (m_Device != nullptr)
            {
                // The window becomes the target first, so none of the recorded surfaces is active
                // when it is destroyed. Destroying the active one logs a warning and forces a
                // switch of target.
                Target(m_Device->GetBackBufferColorSurface().object, m_Device->GetBackBufferDepthSurface().object);
                for (RenderSurfaceBase* rs : m_Surfaces)
                    if (rs != nullptr)
                        Destroy(rs);
            }
            // Comes last because the surfaces above are released through the device, which must
            // still exist at that point.
            GLESDeviceTest::TearDown();
        }
        std::vector<RenderSurfaceBase*> m_Surfaces;
    };
    class RenderTargetsES3Test : public RenderTargetsTest
    {
    protected:
        // The skip leaves SetUp before the base class has run, so no device is made for this test.
        // The restart comes after the base SetUp because it takes the device made there.
        void SetUp() override
        {
            if (IsES20OverrideMode())
                GTEST_SKIP() << "needs the ES 3 level";
            RenderTargetsTest::SetUp();
            RestartTestDeviceAtES3(m_Device);
        }
        void TearDown() override
        {
            // Google Test runs TearDown even when SetUp skipped the test. Without a device the
            // whole chain is left out, including the part of GLESDeviceTest that the base class
            // would call without a check.
            if (m_Device != nullptr)
                RenderTargetsTest::TearDown();
        }
    };

    // RGBA32 image over a byte vector, with canary bytes after it.
    struct TestImage
    {
        // Must stay declared before image: members are initialised in order of declaration, and
        // image takes its pointer from this vector. Resizing the vector later would leave image
        // pointing at freed memory.
        std::vector<uint8_t> bytes;
        ImageReference image;
        // Rows are packed without padding and 16 extra bytes follow the last one: a 6 by 5 RGBA32
        // image takes 6 * 5 * 4 + 16 = 136 bytes. The 0xEE fill covers the pixels too, so a test
        // can also see which pixels were left unwritten.
        TestImage(int w, int h, int format = kTexFormatRGBA32)
            : bytes(size_t(w) * h * GetBytesFromTextureFormat(format) + 16, 0xEE),
              image(w, h, w * GetBytesFromTextureFormat(format), format, bytes.data()) {}
        // Valid for formats of four bytes a pixel only. In an image 6 wide, Pixel(1, 2) is at byte
        // (2 * 6 + 1) * 4 = 52. Float images have to compute their own offset.
        const uint8_t* Pixel(int x, int y) const { return bytes.data() + (size_t(y) * image.GetWidth() + x) * 4; }
        // Notices writes into the 16 bytes after the last pixel. A write before the first pixel,
        // or at a wrong place inside the image, goes unseen here.
        bool CanariesIntact() const
        {
            for (size_t i = bytes.size() - 16; i < bytes.size(); i++)
                if (bytes[i] != 0xEE)
                    return false;
            return true;
        }
    };

    // Defined outside the class because it uses TestImage, which is declared after the fixture.
    // The count comes back through a reference since ASSERT macros need a function returning void.
    // Such a failure leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void RenderTargetsTest::RoundTripClearColourOfEveryFormat(int& tested)
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        for (int format = 0; format < TranslateGLES::kRenderTextureFormatCount; format++)
        {
            // Formats 1 and 3 are left out whatever the caps say; the others are tried when the
            // caps report them.
            if (format == 1 || format == 3 || !caps.SupportsRenderTextureFormat(format))
                continue;
            const gl::TexFormat code = Api().translate.GetRenderTextureFormat(format, kTexColorSpaceLinear);
            if (code == gl::kTexFormatNone)
                continue;
            const gl::FormatDesc& desc = Api().translate.GetFormatDesc(code);
            // Integer targets cannot be read as normalised or float pixels.
            if (gl::IsFormatInteger(desc))
                continue;
            SCOPED_TRACE(testing::Message() << "render-texture format " << format);
            // A new capture for each format, so the search for "Framebuffer fail" sees only what
            // this format logged.
            LogCapture log;
            RenderSurfaceBase* rs = Color(4, 4, format);
            Target(rs, nullptr);
            m_Device->Clear(kGfxClearColor, ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f), 1.0f, 0);
            // Reading as floats gives one common scale for formats of different channel widths, so
            // a single set of expected values serves them all.
            TestImage image(4, 4, kTexFormatRGBAFloat);
            ASSERT_TRUE(m_Device->ReadbackImage(image.image, 0, 0, 4, 4, 0, 0));
            EXPECT_EQ(log.Text().find("Framebuffer fail"), std::string::npos) << log.Text();
            // Picks the pixel at x 3, y 2: (4 * 2 + 3) * 16 = byte 176, with four floats of four
            // bytes to a pixel. TestImage::Pixel would step by four bytes and land elsewhere.
            const float* p = reinterpret_cast<const float*>(image.bytes.data() + (4 * 2 + 3) * 16);
            const float expected[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
            // Only channels the format stores can return the clear colour. A red-only target is
            // compared on one channel, red-green on two, RGB on three, and any other layout on
            // four.
            const int channels = desc.format == GL_RED ? 1 : desc.format == GL_RG ? 2 : desc.format == GL_RGB ? 3 : 4;
            // The tolerance leaves room for coarse channels. With four bits, 0.25 is stored as
            // 4/15, about 0.267, which is 0.017 away from the value that was cleared.
            for (int c = 0; c < channels; c++)
                EXPECT_NEAR(p[c], expected[c], 0.07f) << "channel " << c;
            // Leaves the target before it is destroyed; otherwise the next line would destroy the
            // active target and set off its warning.
            Target(m_Device->GetBackBufferColorSurface().object, nullptr);
            Destroy(rs);
            tested++;
        }
    }
}

TEST_F(RenderTargetsTest, ClearingARenderTextureLandsInItsTextureAndReadsBack)
{
    RenderSurfaceBase* color = Color(16, 8);
    RenderSurfaceBase* depth = Depth(16, 8);
    ASSERT_NE(TextureOf(color), 0u);
    Target(color, depth);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, color);
    // The test sets no viewport itself, so a width of 16 shows that changing the target also fits
    // the viewport to it.
    EXPECT_EQ(m_Device->GetViewport().width, 16);
    m_Device->Clear(kGfxClearAll, ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    TestImage image(16, 8);
    ASSERT_TRUE(m_Device->ReadbackImage(image.image, 0, 0, 16, 8, 0, 0));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(image.Pixel(x, y)[0], 255) << x << "," << y;
    EXPECT_EQ(image.Pixel(5, 5)[1], 0);
    EXPECT_EQ(image.Pixel(5, 5)[3], 255);
    // Reads the texture by its GL name instead of through ReadbackImage, so an error shared by the
    // device's clear and its read-back would not hide itself.
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureOf(color), 16, 8);
    EXPECT_EQ(texels[0], 255);
    // 16 * 8 * 4 - 3 = 509 is the green byte of the last pixel, whose four bytes start at 508.
    // Together with texels[0] it checks both ends of the texture.
    EXPECT_EQ(texels[16 * 8 * 4 - 3], 0);
    // Back to the window: its pixels were not touched.
    Target(m_Device->GetBackBufferColorSurface().object, m_Device->GetBackBufferDepthSurface().object);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0);
    uint8_t window[4];
    ReadPixel(1, 1, window);
    EXPECT_EQ(window[2], 255);
    // The blue clear went to the window, so the texture must still hold the red from before. A
    // target switch that did not take effect would show up here.
    EXPECT_EQ(ReadTextureRGBA(Api(), TextureOf(color), 16, 8)[0], 255);
}

TEST_F(RenderTargetsTest, OneFramebufferPerSetupAndRepeatedTargetsAreSkipped)
{
    RenderSurfaceBase* a = Color(8, 8);
    RenderSurfaceBase* b = Color(8, 8);
    const size_t before = Framebuffer().GetFramebufferCount();
    const int changes = m_Device->GetRenderTargetChangeCount();
    // Counts calls to glGenFramebuffers from here on. The surfaces already exist, so the calls
    // seen come from the target changes below.
    GLES_COUNTING_SHIM(gen, Api(), glGenFramebuffers);
    Target(a, nullptr);
    Target(a, nullptr);
    EXPECT_EQ(m_Device->GetRenderTargetChangeCount(), changes + 1);
    Target(b, nullptr);
    Target(a, nullptr);
    // Four calls to Target make two framebuffers: one for a, none for its repeat, one for b, and
    // none for the return to a, which finds the cached one.
    EXPECT_EQ(gen.Calls(), 2);
    EXPECT_EQ(Framebuffer().GetFramebufferCount(), before + 2);
    // The repeat of a is skipped but the return to it after b is a real change, so the sequence a,
    // a, b, a counts three changes.
    EXPECT_EQ(m_Device->GetRenderTargetChangeCount(), changes + 3);
    // Flag 0x10 activates and prepares even an equal setup.
    GLES_COUNTING_SHIM(bind, Api(), glBindFramebuffer);
    Target(a, nullptr, -1, 0x10);
    EXPECT_EQ(m_Device->GetRenderTargetChangeCount(), changes + 4);
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), Framebuffer().GetCurrentFramebufferName());
}

TEST_F(RenderTargetsTest, EveryColourFormatTheProbesAllowRoundTripsItsClearColour)
{
    int tested = 0;
    ASSERT_NO_FATAL_FAILURE(RoundTripClearColourOfEveryFormat(tested));
    // Sets a lower limit, so the test cannot pass by trying nothing if the caps were to report no
    // formats.
    EXPECT_GE(tested, 3);
}

TEST_F(RenderTargetsES3Test, EveryColourFormatOfTheES3LevelRoundTripsItsClearColour)
{
    // The ES 3 level reports more formats (float, half, 10-10-10-2, RG): the same check on all of them.
    int tested = 0;
    ASSERT_NO_FATAL_FAILURE(RoundTripClearColourOfEveryFormat(tested));
    EXPECT_GE(tested, 6);
}

TEST_F(RenderTargetsTest, DepthAttachmentsAreRenderbuffersOrTextures)
{
    RenderSurfaceBase* color = Color(8, 8);
    RenderSurfaceBase* depth = Depth(8, 8);
    const RenderSurfaceGLES* d = static_cast<RenderSurfaceGLES*>(depth);
    ASSERT_NE(d->buffer, 0u);
    Target(color, depth);
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 0.25f, 0);
    GLint type = 0, name = 0;
    // The query looks at whatever framebuffer is bound for drawing, so the target under test has
    // to be the current one.
    Api().glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    Api().glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(type, GL_RENDERBUFFER);
    EXPECT_EQ(GLuint(name), d->buffer);
    EXPECT_EQ(Api().glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // The renderbuffer half has been checked by now; only the depth-texture half depends on this
    // cap.
    if (!GetGraphicsCaps().supportsDepthTexture)
        return;
    RenderSurfaceBase* depthTexture = Depth(8, 8, 1, true);
    ASSERT_NE(TextureOf(depthTexture), 0u);
    Target(color, depthTexture);
    m_Device->Clear(kGfxClearDepth, ColorRGBAf(0, 0, 0, 1), 0.5f, 0);
    Api().glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(GLuint(name), TextureOf(depthTexture));
    EXPECT_EQ(Api().glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(RenderTargetsTest, RenderingIntoOneCubeFaceLeavesTheOthers)
{
    RenderSurfaceBase* cube = Color(4, 4, 0, 4);
    ASSERT_NE(TextureOf(cube), 0u);
    // Each face first gets a known black, since new texture storage has undefined contents.
    // Without this pass a stray green byte in another face would prove nothing.
    for (int face = 0; face < 6; face++)
    {
        Target(cube, nullptr, face);
        m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    }
    Target(cube, nullptr, 3);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    for (int face = 0; face < 6; face++)
    {
        // GL numbers the cube faces consecutively from positive X, so adding the index names the
        // face. Index 3 is negative Y, the one cleared to green.
        const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureOf(cube), 4, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        EXPECT_EQ(texels[1], face == 3 ? 255 : 0) << "face " << face;
    }
}

TEST_F(RenderTargetsTest, ASubRectangleReadsIntoItsPlaceAndOneThatDoesNotFitIsRefused)
{
    RenderSurfaceBase* color = Color(8, 8);
    const std::vector<uint8_t> pattern = MakePatternRGBA(8, 8);
    // The pattern is uploaded directly, not drawn, so that pixels differ and a shifted or flipped
    // read shows. The 256 equals 8 * 8 * 4 bytes.
    Api().TextureSubImage(TextureOf(color), kTexDim2D, gl::kTexFormatRGBA8, 0, 0, 0, 0, 8, 8, 1, 256, pattern.data());
    Target(color, nullptr);
    TestImage image(6, 5);
    // Reads the 4 by 3 block at (2, 1) and places it at (1, 2). Its last row ends at 2 + 3 = 5,
    // exactly the image's height, so this also checks that a rectangle touching the edge is
    // accepted.
    ASSERT_TRUE(m_Device->ReadbackImage(image.image, 2, 1, 4, 3, 1, 2));
    // For x and y of 0 this compares image pixel (1, 2), at byte 52, with pattern pixel (2, 1), at
    // byte (1 * 8 + 2) * 4 = 40.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(image.Pixel(1 + x, 2 + y)[c], pattern[((1 + y) * 8 + 2 + x) * 4 + c]) << x << "," << y;
    EXPECT_EQ(image.Pixel(0, 0)[0], 0xEE) << "outside the rectangle nothing is written";
    struct Bad { int w, h, destX, destY; };
    // Against the 6 by 5 image: 3 + 4 = 7 is too wide, 3 + 3 = 6 too high, a width of 7 never
    // fits, then a negative place and an empty width. In the last case 0x7FFFFFFF + 2 does not fit
    // an int, so a check that adds the two could wrap and let it through.
    const Bad bad[] = { { 4, 3, 3, 0 }, { 4, 3, 0, 3 }, { 7, 1, 0, 0 }, { 1, 1, -1, 0 }, { 0, 1, 0, 0 }, { 2, 2, 0x7FFFFFFF, 0 } };
    for (const Bad& b : bad)
    {
        LogCapture log;
        EXPECT_FALSE(m_Device->ReadbackImage(image.image, 0, 0, b.w, b.h, b.destX, b.destY));
        EXPECT_NE(log.Text().find("ReadbackImage: the "), std::string::npos) << log.Text();
    }
    EXPECT_TRUE(image.CanariesIntact());
    TestImage alpha16(4, 4, kTexFormatAlpha16);
    EXPECT_FALSE(m_Device->ReadbackImage(alpha16.image, 0, 0, 4, 4, 0, 0)) << "Alpha16 images are not read";
}

TEST_F(RenderTargetsTest, ScreenshotReadsTheBackBufferAndAFailedReadReportsFalse)
{
    RenderSurfaceBase* color = Color(8, 8);
    m_Device->BeginFrame();
    // The window gets magenta and the texture below gets green. The colour in the screenshot then
    // tells which of the two was read, although the texture is the active target.
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0);
    Target(color, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    uint8_t pixels[2 * 2 * 4] = {};
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 2, 2, pixels));
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), Framebuffer().GetCurrentFramebufferName())
        << "the render target stays bound";
    // An oversized read fails in GL and is reported.
    std::vector<uint8_t> big(size_t(1) << 20);
    // The width here is negative, and the call has to return false.
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, -5, 2, big.data()));
    auto realRead = Api().glReadPixels;
    auto realError = Api().glGetError;
    // The read and the error query are replaced together, because the fake error is raised by the
    // fake read. The check between is an EXPECT, which does not leave the function, so the real
    // entry points are put back even when it fails.
    Api().glReadPixels = &FailingReadGL::Call;
    Api().glGetError = &FailingReadGL::Error;
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 2, 2, pixels));
    Api().glReadPixels = realRead;
    Api().glGetError = realError;
}

namespace
{
    // Destroying the active target while it is bound leaves the rasteriser's
    // driver holding memory it frees only with its last context; a test
    // process of its own keeps that from the tests that follow.
    class RenderTargetsFreshProcessTest : public RenderTargetsTest
    {
    };
}

TEST_F(RenderTargetsFreshProcessTest, DestroyingTheActiveTargetSwitchesToTheWindowAndSaysSo)
{
    RenderSurfaceBase* color = Color(8, 8);
    Target(color, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
    // Taken while the target's framebuffer is in the cache, so the count after the destruction
    // must be exactly one lower.
    const size_t cached = Framebuffer().GetFramebufferCount();
    {
        LogCapture log;
        // Done on purpose without going back to the window first, unlike in the other tests. The
        // device has to make that switch itself.
        Destroy(color);
        EXPECT_NE(log.Text().find("RenderTexture warning: Destroying active render texture. Switching to main context."), std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(Framebuffer().GetFramebufferCount(), cached - 1);
    EXPECT_TRUE(m_Device->GetActiveRenderColorSurface(0).object->backBuffer);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0);
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), 0u);
    uint8_t pixel[4];
    ReadPixel(0, 0, pixel);
    EXPECT_EQ(pixel[2], 255);
}

TEST_F(RenderTargetsTest, EachContextKeepsItsOwnFramebuffersAndDropsADestroyedSurfaceWhenItIsNextCurrent)
{
    // The handles are plain numbers that tell two contexts apart; they point to no object.
    void* const kMain = reinterpret_cast<void*>(intptr_t(1));
    void* const kOther = reinterpret_cast<void*>(intptr_t(2));
    RenderSurfaceBase* color = Color(8, 8);
    const size_t mainBefore = Framebuffer().GetFramebufferCount();

    m_Device->SetActiveContext(kOther);
    const size_t otherBefore = Framebuffer().GetFramebufferCount();
    Target(color, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(Framebuffer().GetFramebufferCount(), otherBefore + 1);
    // The surface is released as a target before the context changes, so that its later
    // destruction does not meet it as the active target here.
    Target(m_Device->GetBackBufferColorSurface().object, m_Device->GetBackBufferDepthSurface().object);

    m_Device->SetActiveContext(kMain);
    EXPECT_EQ(Framebuffer().GetFramebufferCount(), mainBefore) << "the other context's framebuffer is not the main one's";
    Target(color, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    EXPECT_EQ(Framebuffer().GetFramebufferCount(), mainBefore + 1);
    Target(m_Device->GetBackBufferColorSurface().object, m_Device->GetBackBufferDepthSurface().object);
    // Both contexts hold a framebuffer for this surface at this point. Framebuffer objects are not
    // shared between GL contexts, so the other one's has to wait until that context is current
    // again.
    Destroy(color);
    EXPECT_EQ(Framebuffer().GetFramebufferCount(), mainBefore) << "dropped at once in the current context";

    m_Device->SetActiveContext(kOther);
    EXPECT_EQ(Framebuffer().GetFramebufferCount(), otherBefore) << "dropped in the other context when it became current";
    // Goes back to the first context so that TearDown runs in it.
    m_Device->SetActiveContext(kMain);
}

// Making a context current resets GL's winding and sRGB write: the device
// puts back what its records say, so the same requests after the change
// (which make no calls) still hold.
TEST_F(RenderTargetsTest, AContextMadeCurrentKeepsTheWindingAndTheSRGBWriteTheDeviceRecords)
{
    auto check = [&](const char* level, bool srgb) {
        SCOPED_TRACE(level);
        m_Device->SetBackfaceMode(true);
        m_Device->SetSRGBWrite(true);
        m_Device->SetActiveContext(reinterpret_cast<void*>(intptr_t(1)));
        m_Device->SetBackfaceMode(true);
        m_Device->SetSRGBWrite(true);
        EXPECT_EQ(Api().Get(GL_FRONT_FACE), GL_CCW) << "an odd-negative-scale object's winding";
        if (srgb)
            EXPECT_TRUE(Api().glIsEnabled(GL_FRAMEBUFFER_SRGB));
        m_Device->SetBackfaceMode(false);
        m_Device->SetSRGBWrite(false);
        EXPECT_EQ(Api().Get(GL_FRONT_FACE), GL_CW);
        if (srgb)
            EXPECT_FALSE(Api().glIsEnabled(GL_FRAMEBUFFER_SRGB));
    };
    check("OpenGL ES 2.0", false);
    if (IsES20OverrideMode())
        return;
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES3));
    // Mesa's window has no sRGB surface; the switch GL offers is enough here.
    ASSERT_TRUE(GetGraphicsCaps().gles.hasSRGBWriteControl);
    const bool readWrite = GetGraphicsCaps().hasSRGBReadWrite;
    GetGraphicsCaps().hasSRGBReadWrite = true;
    check("OpenGL ES 3.0", true);
    GetGraphicsCaps().hasSRGBReadWrite = readWrite;
}

TEST_F(RenderTargetsTest, AnExternalFramebufferServesItsSetupWithoutANewOne)
{
    RenderSurfaceBase* color = Color(8, 8);
    GLuint external = 0;
    Api().glGenFramebuffers(1, &external);
    GfxRenderTargetSetup setup;
    gles::FillRenderTargetSetup(&setup, color, nullptr);
    Framebuffer().RegisterExternalFBO(setup, external);
    // Placed after the test's own glGenFramebuffers call, so a count of 0 speaks for the lookup
    // alone.
    GLES_COUNTING_SHIM(gen, Api(), glGenFramebuffers);
    EXPECT_EQ(Framebuffer().GetFramebufferName(setup), external);
    EXPECT_EQ(gen.Calls(), 0);
}

// A platform whose window surface is a framebuffer object hands that object
// over as the default framebuffer: the window's setup renders into it, a
// context change keeps it, screenshots read it and the device never deletes it.
TEST_F(RenderTargetsTest, AFramebufferObjectOfThePlatformServesAsTheWindow)
{
    const int kSize = 8;
    GLuint window = 0, storage = 0;
    Api().glGenRenderbuffers(1, &storage);
    Api().glBindRenderbuffer(GL_RENDERBUFFER, storage);
    // Four bits a channel are enough here: the test clears with channels of 0 and 1, which come
    // back exactly as 0 and 255.
    Api().glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, kSize, kSize);
    Api().glGenFramebuffers(1, &window);
    // The earlier binding is remembered and put back after the attachment is made, so the device
    // finds the draw framebuffer as it left it.
    const GLuint previous = Api().GetFramebufferBinding(gl::kDrawFramebuffer);
    Api().BindFramebuffer(gl::kDrawFramebuffer, window);
    Api().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, storage);
    ASSERT_EQ(Api().glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    Api().BindFramebuffer(gl::kDrawFramebuffer, previous);
    // Reads the pixel at (1, 1) of a given framebuffer through the read binding alone, leaving the
    // draw binding under test as it is. The read binding ends at 0.
    auto pixelOf = [&](GLuint framebuffer) {
        std::vector<uint8_t> rgba(4);
        Api().BindFramebuffer(gl::kReadFramebuffer, framebuffer);
        Api().glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        return rgba;
    };
    auto backBuffer = [&]() { Target(m_Device->GetBackBufferColorSurface().object, m_Device->GetBackBufferDepthSurface().object); };
    // Copies by value, because the defaults are replaced below and these are needed to put the
    // first window back.
    const RenderSurfaceGLES originalColor = *Framebuffer().GetDefaultColorSurface();
    const RenderSurfaceGLES originalDepth = *Framebuffer().GetDefaultDepthSurface();
    backBuffer();
    // Blue marks the surface behind name 0. It is looked for after the red clear, to show that the
    // clear went into the other framebuffer.
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0, 0, 1, 1), 1.0f, 0);

    RenderSurfaceGLES color = originalColor, depth = originalDepth;
    color.width = depth.width = color.height = depth.height = kSize;
    Framebuffer().UpdateDefaultFramebuffer(&color, &depth, window);
    EXPECT_EQ(Framebuffer().GetDefaultFramebufferName(), window);
    EXPECT_EQ(m_Device->GetBackBufferColorSurface().object->width, kSize);
    RenderSurfaceBase* texture = Color(kSize, kSize);
    // Goes to a texture and back, so the return to the window is a real change of target and has
    // to bind the new default framebuffer.
    Target(texture, nullptr);
    backBuffer();
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), window);
    EXPECT_EQ(pixelOf(window), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixelOf(0), (std::vector<uint8_t>{0, 0, 255, 255})) << "the EGL surface behind name 0 was not touched";
    uint8_t shot[4] = {};
    ASSERT_TRUE(m_Device->CaptureScreenshot(1, 1, 1, 1, shot));
    EXPECT_EQ(shot[0], 255) << "a screenshot reads the default framebuffer";
    EXPECT_EQ(shot[2], 0);

    // A context change hands back the same default and restores its binding.
    m_Device->SetActiveContext(reinterpret_cast<void*>(intptr_t(1)));
    EXPECT_EQ(Framebuffer().GetDefaultFramebufferName(), window);
    EXPECT_EQ(Framebuffer().GetDefaultColorSurface()->width, kSize);
    backBuffer();
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    EXPECT_EQ(pixelOf(window), (std::vector<uint8_t>{0, 255, 0, 255}));

    // The end of a frame drops the window's depth when the GPU can invalidate.
    {
        GLES_COUNTING_SHIM(invalidate, Api(), glInvalidateFramebuffer);
        m_Device->BeginFrame();
        m_Device->Clear(kGfxClearColor, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
        m_Device->EndFrame();
        // One call is expected for the frame when the cap is set and the entry point was loaded,
        // otherwise none. The conditional applies to the whole && expression.
        EXPECT_EQ(invalidate.Calls(), GetGraphicsCaps().gles.hasInvalidateFramebuffer && Api().glInvalidateFramebuffer != nullptr ? 1 : 0);
    }

    // Lost context: the cache is forgotten, the default registered again.
    Framebuffer().Invalidate();
    // After the cache is forgotten, preparing must find the platform's framebuffer again and not
    // fall back to name 0.
    Framebuffer().Prepare();
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), window);

    Framebuffer().UpdateDefaultFramebuffer(const_cast<RenderSurfaceGLES*>(&originalColor), const_cast<RenderSurfaceGLES*>(&originalDepth), 0);
    backBuffer();
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), 0u);
    // After the device has moved on to name 0, the object must still be complete and still green:
    // neither deleted nor reached by the white clear.
    Api().BindFramebuffer(gl::kDrawFramebuffer, window);
    EXPECT_EQ(Api().glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE)) << "the platform's framebuffer is its own";
    EXPECT_EQ(pixelOf(window), (std::vector<uint8_t>{0, 255, 0, 255}));
    Api().BindFramebuffer(gl::kDrawFramebuffer, 0);
    Api().glDeleteFramebuffers(1, &window);
    Api().glDeleteRenderbuffers(1, &storage);
}

TEST_F(RenderTargetsTest, ReleasingOneOfTwoAliasesKeepsTheTexture)
{
    RenderSurfaceBase* color = Color(4, 4);
    const GLuint texture = TextureOf(color);
    const TextureID aliasID = m_Device->CreateTextureID();
    RenderSurfaceHandle alias = m_Device->AliasRenderSurface(aliasID, color);
    // Recorded by hand, since the alias does not come from Color or Depth.
    m_Surfaces.push_back(alias.object);
    EXPECT_EQ(TextureIdMapGLES_Query(aliasID)->texture, texture);
    auto isTexture = LookUpGLFB<PFNGLISTEXTUREPROC>("glIsTexture");
    // The GL texture may go only with its last user. Releasing the alias removes its own TextureID
    // from the map, and glIsTexture turns false only once the original is destroyed too.
    Destroy(alias.object);
    EXPECT_TRUE(isTexture(texture));
    EXPECT_EQ(TextureIdMapGLES_Query(aliasID), nullptr);
    Destroy(color);
    EXPECT_FALSE(isTexture(texture));
}

TEST_F(RenderTargetsTest, AnIncompleteFramebufferIsReportedOnceWhenItIsMade)
{
    // A texture without storage cannot be rendered into.
    const TextureID id = m_Device->CreateTextureID();
    GLuint name = 0;
    Api().glGenTextures(1, &name);
    m_Device->RegisterNativeTexture(id, name, kTexDim2D);
    // Built by hand and not recorded in m_Surfaces, so the test has to free it itself at the end.
    RenderSurfaceGLES* rs = static_cast<RenderSurfaceGLES*>(m_Device->AllocRenderSurface(true));
    rs->textureID = id;
    rs->width = rs->height = 4;
    rs->format = gl::kTexFormatRGBA8;
    {
        LogCapture log;
        Target(rs, nullptr);
        m_Device->Clear(kGfxClearColor, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
        EXPECT_NE(log.Text().find("Framebuffer fail: "), std::string::npos) << log.Text();
    }
    Target(m_Device->GetBackBufferColorSurface().object, nullptr);
    {
        LogCapture log;
        // The same setup finds the framebuffer already in the cache. It is still incomplete, but
        // the status check belongs to its creation, so nothing is logged.
        Target(rs, nullptr);
        m_Device->Clear(kGfxClearColor, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
        EXPECT_EQ(log.Text().find("Framebuffer fail: "), std::string::npos) << "checked once, when made";
    }
    Target(m_Device->GetBackBufferColorSurface().object, nullptr);
    // The window is the target by now. The framebuffers that refer to the surface are released
    // before the surface, and the texture goes last.
    Framebuffer().ReleaseFramebuffer(rs);
    m_Device->DeallocRenderSurface(rs);
    m_Device->DeleteTexture(id);
    // Clearing an incomplete framebuffer raises a GL error. The queue is emptied so that it is not
    // blamed on a later check.
    while (Api().glGetError() != GL_NO_ERROR) {}
}

TEST_F(RenderTargetsTest, GrabCopiesTheWindowIntoARenderTexture)
{
    RenderSurfaceBase* grabbed = Color(4, 4);
    m_Device->BeginFrame();
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0);
    GLES_COUNTING_SHIM(copy, Api(), glCopyTexSubImage2D);
    RenderSurfaceHandle handle(grabbed);
    // The second handle is empty and no texture is the target, so the pixels come from the window,
    // by a direct copy into the texture.
    m_Device->GrabIntoRenderTexture(handle, RenderSurfaceHandle(), 2, 2, 4, 4);
    EXPECT_EQ(copy.Calls(), 1);
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureOf(grabbed), 4, 4);
    EXPECT_EQ(texels[2], 255);
    EXPECT_EQ(texels[0], 0);
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), 0u);
    // Grabbing into the window is nothing.
    m_Device->GrabIntoRenderTexture(m_Device->GetBackBufferColorSurface(), RenderSurfaceHandle(), 0, 0, 4, 4);
    EXPECT_EQ(copy.Calls(), 1);
}

TEST_F(RenderTargetsTest, GrabFromARenderTextureDrawsItThroughTheBlitQuad)
{
    RenderSurfaceBase* source = Color(8, 8);
    RenderSurfaceBase* grabbed = Color(4, 4);
    const std::vector<uint8_t> pattern = MakePatternRGBA(8, 8);
    Api().TextureSubImage(TextureOf(source), kTexDim2D, gl::kTexFormatRGBA8, 0, 0, 0, 0, 8, 8, 1, 256, pattern.data());
    Target(source, nullptr);
    m_Device->SetViewport(RectInt(0, 0, 8, 8));
    // Takes the 4 by 4 block at (4, 4). The first texel compared below is pattern pixel (4, 4), at
    // byte (4 * 8 + 4) * 4 = 144.
    m_Device->GrabIntoRenderTexture(RenderSurfaceHandle(grabbed), RenderSurfaceHandle(), 4, 4, 4, 4);
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureOf(grabbed), 4, 4);
    // The pixels pass through a shader draw here, not a plain copy, so each channel may differ by
    // 1.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 4; c++)
                ASSERT_NEAR(texels[(y * 4 + x) * 4 + c], pattern[((4 + y) * 8 + 4 + x) * 4 + c], 1) << x << "," << y << " c" << c;
    // The grab draws into a 4 by 4 target, which needs a viewport of its own; the caller's 8 by 8
    // one must be back afterwards.
    EXPECT_EQ(m_Device->GetViewport().width, 8) << "the viewport is restored";
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), Framebuffer().GetCurrentFramebufferName());
}

TEST_F(RenderTargetsTest, BlitQuadUVsAndShaderTexts)
{
    float uv[4];
    // Offsets and sizes are divided by the source size: 64 / 256 and 32 / 128 give 0.25, 128 / 256
    // and 64 / 128 give 0.5. The last two are extents, since a far edge would be (64 + 128) / 256
    // = 0.75. These fractions are exact in binary, so plain equality is fine.
    gles::BlitFramebufferUVs(256, 128, 64, 32, 128, 64, uv);
    EXPECT_EQ(uv[0], 0.25f);
    EXPECT_EQ(uv[1], 0.25f);
    EXPECT_EQ(uv[2], 0.5f);
    EXPECT_EQ(uv[3], 0.5f);
    char vertex[1024], fragment[1536];
    gles::GetBlitFramebufferSources(kGfxLevelES2, kBlitFramebufferOpaque, kBlitFramebufferNoConversion, vertex, sizeof(vertex), fragment,
        sizeof(fragment));
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(std::string(vertex).rfind("\n#define ATTRIBUTE_IN attribute\n", 0), 0u) << "no version line on ES 2.0";
    EXPECT_NE(std::string(fragment).find("FRAG_COLOR = vec4(c.rgb, 1.0);"), std::string::npos);
    gles::GetBlitFramebufferSources(kGfxLevelES3, kBlitFramebufferKeepAlpha, kBlitFramebufferLinearToSRGB, vertex, sizeof(vertex), fragment,
        sizeof(fragment));
    // A #version directive has to come before everything else in a GLSL ES 3.00 shader, so the
    // check is again on the very start of the text.
    EXPECT_EQ(std::string(vertex).rfind("#version 300 es\n#define ATTRIBUTE_IN in\n", 0), 0u);
    EXPECT_NE(std::string(fragment).find("FRAG_COLOR = vec4(LinearToSRGB(c.rgb), c.a);"), std::string::npos);
}

TEST_F(RenderTargetsTest, ResolvingFromADepthSurfaceIsRefused)
{
    RenderSurfaceBase* color = Color(4, 4);
    RenderSurfaceBase* depth = Depth(4, 4);
    LogCapture log;
    m_Device->ResolveColorSurface(RenderSurfaceHandle(depth), RenderSurfaceHandle(color));
    EXPECT_NE(log.Text().find("RenderTexture: Resolving non-color surfaces."), std::string::npos);
    // A colour surface passes the first check, so this call gets as far as the second refusal. The
    // capture still holds the first message, but the search is for a different one.
    m_Device->ResolveColorSurface(RenderSurfaceHandle(color), RenderSurfaceHandle(color));
    EXPECT_NE(log.Text().find("RenderTexture: Resolving NULL buffers."), std::string::npos);
}

TEST_F(RenderTargetsES3Test, MultisampledTargetsResolveIntoTheirTexture)
{
    if (!GetGraphicsCaps().hasMultiSample || GetGraphicsCaps().gles.maxSamples < 2)
        GTEST_SKIP() << "no multisampling at this level";
    RenderSurfaceBase* msaa = Color(8, 8, 0, kTexDim2D, 4, false);
    RenderSurfaceBase* resolved = Color(8, 8);
    // Without a texture the surface has to own a renderbuffer, which is where the samples are
    // kept.
    EXPECT_NE(static_cast<RenderSurfaceGLES*>(msaa)->buffer, 0u);
    Target(msaa, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    m_Device->ResolveColorSurface(RenderSurfaceHandle(msaa), RenderSurfaceHandle(resolved));
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureOf(resolved), 8, 8);
    EXPECT_EQ(texels[0], 255);
    EXPECT_EQ(texels[1], 255);
    EXPECT_EQ(texels[2], 0);
    // Reading the multisampled target goes through a resolved temporary.
    TestImage image(8, 8);
    EXPECT_TRUE(m_Device->ReadbackImage(image.image, 0, 0, 8, 8, 0, 0));
    EXPECT_EQ(image.Pixel(3, 3)[1], 255);
}

TEST_F(RenderTargetsES3Test, AnAutoMipmappedTargetGetsItsMipsBeforeItIsNextUsed)
{
    RenderSurfaceBase* rs = Color(4, 4, 0, kTexDim2D, 1, true, kSurfaceMipmapped | kSurfaceAutoGenerateMips);
    // A 4 by 4 texture has levels of 4, 2 and 1 pixels, which makes three; level 2 is the single
    // texel read below.
    ASSERT_GE(TextureIdMapGLES_Query(rs->textureID)->mipCount, 3);
    Target(rs, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0);
    // Leaving the target is what makes its mips due. The test itself never asks for them.
    Target(m_Device->GetBackBufferColorSurface().object, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), 0u) << "the window without its depth is still the window";
    EXPECT_EQ(ReadTextureRGBA(Api(), TextureOf(rs), 1, 1, GL_TEXTURE_2D, 2)[2], 255) << "the smallest level is generated";
    // Destroying a surface also cancels its queued generation.
    Target(rs, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    Target(m_Device->GetBackBufferColorSurface().object, nullptr);
    Destroy(rs);
    // If the queued generation had outlived the surface, the work from here on could run it on a
    // deleted texture. The error check below looks for that.
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RenderTargetsTest, ADummyColourSurfaceGivesADepthOnlyFramebufferWithoutColourWrites)
{
    RenderSurfaceGLES* dummy = static_cast<RenderSurfaceGLES*>(m_Device->AllocRenderSurface(true));
    gles::RenderSurfaceGLES_InitDummy(*dummy, true, 8, 8, false);
    // Recorded so that TearDown destroys it, as it does the surfaces from Color and Depth.
    m_Surfaces.push_back(dummy);
    EXPECT_TRUE(gles::IsDummySurface(dummy));
    RenderSurfaceBase* depth = Depth(8, 8);
    LogCapture log;
    Target(dummy, depth);
    // The state is set again after each change of target, here and after the return to the window,
    // so the colour mask read back belongs to the target then in use.
    m_Device->SetBlendState(m_Device->CreateBlendState(GfxBlendState()));
    m_Device->Clear(kGfxClearDepth, ColorRGBAf(0, 0, 0, 1), 0.5f, 0);
    EXPECT_NE(Framebuffer().GetCurrentFramebufferName(), 0u);
    EXPECT_EQ(Api().glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint type = -1;
    Api().glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_NONE);
    // Starts with all channels on, so a query that wrote nothing would fail the check instead of
    // passing it.
    GLboolean mask[4] = { GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE };
    LookUpGLFB<PFNGLGETBOOLEANVPROC>("glGetBooleanv")(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
    EXPECT_EQ(log.Text().find("Framebuffer fail"), std::string::npos) << log.Text();
    Target(m_Device->GetBackBufferColorSurface().object, nullptr);
    m_Device->SetBlendState(m_Device->CreateBlendState(GfxBlendState()));
    LookUpGLFB<PFNGLGETBOOLEANVPROC>("glGetBooleanv")(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[3]);
}

TEST_F(RenderTargetsES3Test, GrabbingAMultisampledTargetResolvesDirectlyOnlyWhenItTakesAllOfIt)
{
    if (!GetGraphicsCaps().hasMultiSample || GetGraphicsCaps().gles.maxSamples < 2)
        GTEST_SKIP() << "no multisampling at this level";
    RenderSurfaceBase* msaa = Color(8, 8, 0, kTexDim2D, 4, false);
    RenderSurfaceBase* whole = Color(8, 8);
    RenderSurfaceBase* part = Color(4, 4);
    Target(msaa, nullptr);
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 1.0f, 1.0f, 1.0f), 1.0f, 0);
    // Counts texture creation from here on, after the three surfaces exist, so a call can only
    // come from a grab.
    GLES_COUNTING_SHIM(genTextures, Api(), glGenTextures);
    m_Device->GrabIntoRenderTexture(RenderSurfaceHandle(whole), RenderSurfaceHandle(), 0, 0, 8, 8);
    EXPECT_EQ(genTextures.Calls(), 0) << "no temporary surface for a whole grab";
    EXPECT_EQ(ReadTextureRGBA(Api(), TextureOf(whole), 8, 8)[1], 255);
    // OpenGL ES 3 resolves a multisampled framebuffer only between identical rectangles. Moving
    // the block at (2, 2) to (0, 0) cannot be done in one blit, so the target is resolved to a
    // temporary texture first and the part is taken from that.
    m_Device->GrabIntoRenderTexture(RenderSurfaceHandle(part), RenderSurfaceHandle(), 2, 2, 4, 4);
    EXPECT_EQ(genTextures.Calls(), 1) << "a part is resolved through a temporary first";
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureOf(part), 4, 4);
    EXPECT_EQ(texels[1], 255);
    EXPECT_EQ(texels[2], 255);
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(Api().GetFramebufferBinding(gl::kDrawFramebuffer), Framebuffer().GetCurrentFramebufferName());
}
