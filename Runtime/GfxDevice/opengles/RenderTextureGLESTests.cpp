// A render texture on the GLES device (Mesa, both context levels): created,
// made active, cleared and read back into a Texture2D; cleared, drawn into
// with the demo texture, read back, encoded as a PNG, decoded again and
// compared pixel by pixel; a multisampled one at the ES 3 level resolved
// into its texture when the back buffer becomes active; a temporary one from
// the pool keeps what was drawn into it across a release and plain reuse,
// and its GL objects go with the collection.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"

namespace
{
    // Fixture for render textures on a live device. Everything a test produces goes into m_Objects
    // or comes from m_Pool, so TearDown can destroy it all while the device and the texture map
    // still exist.
    class RenderTextureGLESTest : public GLESDeviceTest
    {
    protected:
        // The engine classes have to be up before the device, because the tests produce their
        // objects by class ID. The render texture map comes last here and is the first of the
        // three to go in TearDown.
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            RenderTextureMap::Initialize();
        }
        void TearDown() override
        {
            // The order matters: the pool's buffers and the listed objects are released first,
            // while RenderTextureMap and the GL device they belong to are still there. Only then
            // do the map and the device go.
            m_Pool.Cleanup();
            for (Object* o : m_Objects)
                DestroySingleObject(o);
            RenderTextureMap::Cleanup();
            GLESDeviceTest::TearDown();
        }
        // Pixel (x, y) of the active render target, through a Texture2D read-back.
        ColorRGBAf ReadActive(int size, int x, int y)
        {
            // Each call makes a new texture that stays in m_Objects until TearDown. The caller
            // must have made the wanted render texture active, and it must be at least size pixels
            // in both directions. The RGB24 format carries no alpha, so only r, g and b of the
            // result say anything about the target.
            Texture2D* read = NewTexture2D();
            m_Objects.push_back(read);
            EXPECT_TRUE(read->InitTexture(size, size, kTexFormatRGB24, Texture2D::kNoMipmap, 1, -1));
            read->ReadPixels(0, 0, 0, size, size, 0, 0, false, false);
            return read->GetPixel(0, x, y);
        }

        // Returns a render texture with its size set but without Create() called, so a test can
        // still change settings such as the sample count before the surfaces are made. The texture
        // belongs to m_Objects; tests must not destroy it themselves.
        RenderTexture* MakeRenderTexture(int width, int height)
        {
            RenderTexture* rt = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Objects.push_back(rt);
            rt->SetWidth(width);
            rt->SetHeight(height);
            return rt;
        }

        // Objects to destroy in TearDown. Buffers from m_Pool must stay out of this list, since
        // the pool disposes of them itself.
        std::vector<Object*> m_Objects;
        RenderBufferManager m_Pool;
    };

    // The same fixture with the device restarted at the ES 3 level. When the run is forced to ES 2
    // the whole test is skipped.
    class RenderTextureGLESES3Test : public RenderTextureGLESTest
    {
    protected:
        void SetUp() override
        {
            // The skip returns from SetUp before the base class has run, so there is no device at
            // that point.
            if (IsES20OverrideMode())
                GTEST_SKIP() << "needs the ES 3 level";
            RenderTextureGLESTest::SetUp();
            RestartTestDeviceAtES3(m_Device);
        }
        void TearDown() override
        {
            // GoogleTest calls TearDown even after a skipped SetUp. Without this check the base
            // would tear down a device, map and pool that were never set up.
            if (m_Device != nullptr)
                RenderTextureGLESTest::TearDown();
        }
    };

    bool WriteBytes(const std::string& path, const dynamic_array<uint8_t>& bytes)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr)
            return false;
        const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose runs before ok is looked at, so the file is closed even after a short write. Its
        // result counts too, because buffered bytes may only fail to reach the disk at that point.
        return fclose(f) == 0 && ok;
    }
}

// Walks the shortest full path: create, make active, clear, read back, release. The three channels
// get different values, so a swapped channel order shows up as well as a missing clear.
TEST_F(RenderTextureGLESTest, ClearedRenderTextureReadsBack)
{
    RenderTexture* rt = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(rt);
    rt->SetWidth(8);
    rt->SetHeight(8);
    ASSERT_TRUE(rt->Create());
    m_Device->BeginFrame();
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    EXPECT_EQ(rt, RenderTexture::GetActive(0));
    // Making the texture active must also set the viewport to its whole area; nothing in this test
    // sets a viewport itself.
    EXPECT_EQ(RectInt(0, 0, 8, 8), m_Device->GetViewport());
    m_Device->Clear(kGfxClearAll, ColorRGBAf(1.0f, 0.0f, 0.5f, 1.0f), 1.0f, 0);

    Texture2D* read = NewTexture2D();
    m_Objects.push_back(read);
    ASSERT_TRUE(read->InitTexture(8, 8, kTexFormatRGB24, Texture2D::kNoMipmap, 1, -1));
    read->ReadPixels(0, 0, 0, 8, 8, 0, 0, false, false);
    // The read-back is complete by now, so the render texture can be left. The pixel checks below
    // work on the Texture2D and need no active target, and rt is no longer the active one when it
    // is released.
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();
    // A step of 7 over a size of 8 visits 0 and 7 only, which gives the four corners. A clear or
    // read-back that misses an edge row or column fails here.
    for (int y = 0; y < 8; y += 7)
        for (int x = 0; x < 8; x += 7)
        {
            const ColorRGBAf c = read->GetPixel(0, x, y);
            EXPECT_NEAR(1.0f, c.r, 0.01f);
            EXPECT_NEAR(0.0f, c.g, 0.01f);
            // An 8-bit channel cannot hold 0.5 exactly: it becomes 127/255 = 0.498 or 128/255 =
            // 0.502. The tolerance of 0.01 accepts either, but not a value three steps away.
            EXPECT_NEAR(0.5f, c.b, 0.01f);
        }
    rt->Release();
    EXPECT_FALSE(rt->IsCreated());
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RenderTextureGLESTest, PooledBufferKeepsItsContentsAcrossReuseAndIsFreedByCollection)
{
    // The count is taken before the pool makes anything, so the check at the end compares against
    // whatever was already alive instead of assuming zero.
    const int liveBefore = GetLiveRenderTextureCount();
    RenderTexture* rt = m_Pool.GetTempBuffer(8, 8, RenderTexture::kDepth24, 0, 0, kRTReadWriteDefault, 0, 1);
    ASSERT_NE(nullptr, rt);
    ASSERT_TRUE(rt->IsCreated());
    m_Device->BeginFrame();
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0.0f, 1.0f, 0.25f, 1.0f), 1.0f, 0);
    // The buffer stops being the active target before it goes back to the pool, so a pooled buffer
    // is not still being rendered to.
    RenderTexture::SetBackbufferActive();
    m_Pool.ReleaseTempBuffer(rt);

    // The arguments repeat the first request exactly, and the pool must answer with the very same
    // object. Nothing clears it after this, so the colour read below can only come from the
    // drawing done before the release.
    ASSERT_EQ(rt, m_Pool.GetTempBuffer(8, 8, RenderTexture::kDepth24, 0, 0, kRTReadWriteDefault, 0, 1));
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    const ColorRGBAf c = ReadActive(8, 3, 5);
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();
    EXPECT_NEAR(0.0f, c.r, 0.01f);
    EXPECT_NEAR(1.0f, c.g, 0.01f);
    EXPECT_NEAR(0.25f, c.b, 0.01f);

    m_Pool.ReleaseTempBuffer(rt);
    // The buffer has to be released before the collection, which works on the free buffers.
    // Afterwards both the free list and the global live count must show that it is gone; an empty
    // list alone would not prove that the object was destroyed.
    m_Pool.GarbageCollect(0);
    EXPECT_EQ(liveBefore, GetLiveRenderTextureCount());
    EXPECT_TRUE(m_Pool.GetFreeBuffers().empty());
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}

// The left square holds the demo texture drawn through the blit quad, the
// right one the clear colour: the PNG of the read-back decodes to the same
// pixels in the same rows (the encoder writes the top row first, the decoder
// puts it back at the top).
// The blit quad's program is the quad's own business: the program bound
// before it (a pass set up earlier) is bound again after it, in GL and in
// the device's record of it.
TEST_F(RenderTextureGLESTest, ABlitLeavesTheProgramBoundBeforeItBound)
{
    // Builds a minimal program of its own, because the test only needs a program name that differs
    // from the one the blit quad uses. Nothing is ever drawn with it.
    ApiGLES& api = Api();
    GLuint vertex = api.CreateShader(gl::kVertexShaderStage, "attribute vec4 p; void main() { gl_Position = p; }");
    GLuint fragment = api.CreateShader(gl::kFragmentShaderStage, "precision mediump float; void main() { gl_FragColor = vec4(1.0); }");
    GLuint program = api.CreateGraphicsProgram(vertex, 0, 0, 0, fragment);
    api.LinkProgram(program);
    ASSERT_TRUE(api.CheckProgram(program));
    Texture2D* texture = NewTexture2D();
    m_Objects.push_back(texture);
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
    // The texel values are left unset: the test looks at program bindings, not at what the blit
    // draws.
    texture->Apply(false, false);

    m_Device->BeginFrame();
    // Binding goes through the api object, not straight to GL, so its record and the real GL state
    // agree before the blit.
    api.BindProgram(program, false);
    m_Device->GetFramebuffer().Prepare();
    gles::BlitFramebuffer(m_Device->GetFramebuffer().BlitQuad(), *m_Device, texture->GetTextureID());
    EXPECT_EQ(api.GetBoundProgram(), program);
    // The record and GL are asked separately, since one could be restored without the other.
    // GetBoundProgram answers from the api object, glGetIntegerv from the context itself.
    GLint bound = 0;
    api.glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), program);
    m_Device->EndFrame();
    EXPECT_EQ(api.glGetError(), GLenum(GL_NO_ERROR));
    api.DeleteProgram(program);
    api.DeleteShader(vertex);
    api.DeleteShader(fragment);
}

TEST_F(RenderTextureGLESTest, DrawnRenderTextureReadBackEncodesToAPNGThatDecodesToTheSamePixels)
{
    const int size = kDemoTextureSize;
    Texture2D* demo = NewTexture2D();
    m_Objects.push_back(demo);
    ASSERT_TRUE(demo->InitTexture(size, size, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
    // Nearest filtering, together with a viewport exactly as large as the texture, gives each
    // pixel one texel's colour. Blending between neighbours would break the comparison at the end.
    demo->SetFilterMode(kTexFilterNearest);
    std::vector<ColorRGBA32> texels(size_t(size) * size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            texels[size_t(y) * size + x] = DemoTexturePixel(x, y);
    demo->SetPixels32(0, texels.data(), int64_t(texels.size()));
    demo->Apply(false, false);

    // Twice as wide as the demo texture, so there is one square for the blit and one that keeps
    // the clear colour.
    RenderTexture* rt = MakeRenderTexture(size * 2, size);
    ASSERT_TRUE(rt->Create());
    m_Device->BeginFrame();
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    EXPECT_EQ(RectInt(0, 0, size * 2, size), m_Device->GetViewport());
    const ColorRGBAf clear(0.2f, 0.6f, 1.0f, 1.0f);
    m_Device->Clear(kGfxClearAll, clear, 1.0f, 0);
    // The clear above has covered both squares. Narrowing the viewport to the left one confines
    // the full-viewport quad to it, and the right square keeps its colour.
    m_Device->SetViewport(RectInt(0, 0, size, size));
    m_Device->GetFramebuffer().Prepare();
    gles::BlitFramebuffer(m_Device->GetFramebuffer().BlitQuad(), *m_Device, demo->GetTextureID());

    Texture2D* read = NewTexture2D();
    m_Objects.push_back(read);
    // This read-back has an alpha channel, unlike the RGB24 ones above, because the comparison
    // also demands an alpha of 255.
    ASSERT_TRUE(read->InitTexture(size * 2, size, kTexFormatARGB32, Texture2D::kNoMipmap, 1, -1));
    read->ReadPixels(0, 0, 0, size * 2, size, 0, 0, false, false);
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));

    dynamic_array<uint8_t> png(kMemTempAlloc);
    ASSERT_TRUE(read->EncodeToPNG(png));
    // Must be an ASSERT: the memcmp on the next line reads eight bytes, the length of the PNG
    // signature.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(0, memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));

    Texture2D* decoded = NewTexture2D();
    m_Objects.push_back(decoded);
    bool wasDecoded = false;
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*decoded, png.data(), png.size(), kLoadImageUncompressed, false, &wasDecoded));
    ASSERT_TRUE(wasDecoded);
    ASSERT_EQ(size * 2, decoded->GetDataWidth());
    ASSERT_EQ(size, decoded->GetDataHeight());
    std::vector<ColorRGBA32> got(size_t(size) * size * 2);
    ASSERT_TRUE(decoded->GetPixels32(0, got.data(), int64_t(got.size())));

    // The clear colour in bytes: 0.2 * 255 = 51, 0.6 * 255 = 153 and 1.0 * 255 = 255.
    const ColorRGBA32 clearBytes(51, 153, 255, 255);
    int mismatches = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size * 2; x++)
        {
            // Source and result use the same y, so an image flipped vertically anywhere between
            // drawing and decoding fails. For x below size the demo pixel is expected, from size
            // onwards the clear colour.
            const ColorRGBA32 want = x < size ? DemoTexturePixel(x, y) : clearBytes;
            const ColorRGBA32 g = got[size_t(y) * size * 2 + x];
            // One step of difference is allowed for rounding between float and byte colours. Alpha
            // is opaque in both squares and must be exact.
            if (std::abs(g.r - want.r) > 1 || std::abs(g.g - want.g) > 1 || std::abs(g.b - want.b) > 1 || g.a != 255)
            {
                // The count goes on for every bad pixel, but only the first four are printed, so a
                // wholly wrong image does not flood the log.
                if (mismatches++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(g.r) << " " << int(g.g) << " " << int(g.b) << " " << int(g.a)
                                  << " against " << int(want.r) << " " << int(want.g) << " " << int(want.b);
            }
        }
    EXPECT_EQ(0, mismatches);
    if (mismatches != 0)
    {
        // The file is written only on failure, so that someone can look at the picture.
        const std::string path = testing::TempDir() + "korvi-demo-render-texture.png";
        EXPECT_TRUE(WriteBytes(path, png));
        ADD_FAILURE() << "the encoded render texture is kept as " << path;
    }
}

// Four samples at the ES 3 level: the drawing goes to the multisampled
// surface, and making the back buffer active resolves it into the texture
// that samplers and read-backs see.
TEST_F(RenderTextureGLESES3Test, AMultisampledRenderTextureIsResolvedIntoItsTexture)
{
    // The ES 3 level alone does not settle the sample count, so the test asks for the capability
    // and for at least four samples.
    if (!GetGraphicsCaps().hasMultiSample || GetGraphicsCaps().gles.maxSamples < 4)
        GTEST_SKIP() << "no multisampling at this level";
    RenderTexture* rt = MakeRenderTexture(16, 8);
    // The sample count has to be set before Create, which makes the surfaces according to it.
    rt->SetAntiAliasing(4);
    ASSERT_TRUE(rt->Create());
    ASSERT_TRUE(rt->GetResolvedColorSurfaceHandle().IsValid()) << "a multisampled texture gets a resolve surface";
    EXPECT_NE(0u, static_cast<RenderSurfaceGLES*>(rt->GetColorSurfaceHandle().object)->buffer) << "drawn into a multisampled buffer";

    m_Device->BeginFrame();
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    m_Device->Clear(kGfxClearAll, ColorRGBAf(1.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0);
    // This switch is what triggers the resolve. No read-back follows in this test, so nothing else
    // could have filled the texture.
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();

    // The GL texture is read directly instead of through ReadPixels. A missing resolve therefore
    // cannot be hidden by a read path that resolves on its own.
    const GLuint texture = TextureIdMapGLES_Query(rt->GetTextureID())->texture;
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), texture, 16, 8);
    // Texel indices are row * 16 + column: 0 is the first texel, 7 * 16 + 15 = 127 the last one
    // and 3 * 16 + 9 = 57 one inside. Times four gives the byte offset, so the last texel starts
    // at byte 508. The comparison is exact because 0.0 and 1.0 have exact 8-bit values.
    for (const int i : { 0, 7 * 16 + 15, 3 * 16 + 9 })
    {
        EXPECT_EQ(255, texels[i * 4 + 0]) << "texel " << i;
        EXPECT_EQ(0, texels[i * 4 + 1]) << "texel " << i;
        EXPECT_EQ(255, texels[i * 4 + 2]) << "texel " << i;
    }
    rt->Release();
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}
