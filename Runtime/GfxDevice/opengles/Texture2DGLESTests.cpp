// Texture2D objects on the GLES device (Mesa, both context levels): an
// RGBA32 texture uploaded through the texture class, sampled through the
// blit quad and read back exactly; a non-power-of-two texture under
// power-of-two-only capabilities, whose unscaled device texture holds the
// image padded with its own border; and an ETC2 texture on a device whose
// capabilities lack ETC2, decoded by the software decoder on upload; and the
// demo's texture read from the first scene's shared assets as the build
// writes them, drawn and read back as a PNG; and a texture streamed from a
// resource file through the time-sliced upload, sampled once its fence has
// completed.
#include <gtest/gtest.h>
#include <cstdlib>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GfxDevice/opengles/GLESObjectsTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/AsyncUploadTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace
{
    // The fixture for the texture tests. Each test fills a texture's pixels or has them read from
    // a file, calls AwakeFromLoad to bring it onto the device, then compares what the device
    // returns with pixels known on the CPU. Textures go into m_Textures, which TearDown empties
    // onto the engine's destroy call before the base class ends the device.
    class Texture2DGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
        }
        void TearDown() override
        {
            for (Texture2D* t : m_Textures)
                DestroySingleObject(t);
            GLESDeviceTest::TearDown();
        }
        // The texture is registered for destruction before InitTexture runs, so one whose
        // initialisation fails is still destroyed. That failure is only an EXPECT, so the caller
        // gets the pointer either way. There are no mipmaps unless the caller passes other flags.
        Texture2D* Make(int width, int height, int format, int flags = Texture2D::kNoMipmap)
        {
            Texture2D* t = NewTexture2D();
            m_Textures.push_back(t);
            EXPECT_TRUE(t->InitTexture(width, height, format, flags, 1, -1));
            t->SetFilterMode(kTexFilterNearest);
            return t;
        }
        // A 4 x 4 texture drawn through the blit quad shows the pattern's
        // colours (the blit writes colour only: alpha is the target's), and
        // the device texture holds every byte of it.
        void ExpectSampledAndHeld(Texture2D& t, const std::vector<uint8_t>& pattern)
        {
            // With a 4 x 4 viewport and a 4 x 4 texture each pixel covers exactly one texel, which
            // is why the comparison can be exact. The pixels are read before EndFrame, from
            // framebuffer 0, where the blit has just drawn.
            m_Device->BeginFrame();
            m_Device->SetViewport(RectInt(0, 0, 4, 4));
            m_Device->GetFramebuffer().Prepare();
            gles::BlitFramebuffer(m_Device->GetFramebuffer().BlitQuad(), *m_Device, t.GetTextureID());
            std::vector<uint8_t> drawn(64);
            Api().BindFramebuffer(gl::kReadFramebuffer, 0);
            Api().glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
            m_Device->EndFrame();
            // Pixel i is column i % 4 of row i / 4, so pixel 5 is (1, 1) and its colour is bytes
            // 20 to 22. The first row read is the bottom of the screen and matches the first row
            // of the pattern.
            for (int i = 0; i < 16; i++)
                for (int c = 0; c < 3; c++)
                    EXPECT_EQ(pattern[i * 4 + c], drawn[i * 4 + c]) << "pixel " << i << " channel " << c;
            EXPECT_EQ(pattern, ReadTextureRGBA(Api(), GLTextureOf(t.GetTextureID()), 4, 4)) << "the device texture holds every byte";
        }
        std::vector<Texture2D*> m_Textures;
    };
}

TEST_F(Texture2DGLESTest, RGBA32TextureIsSampledBackExactly)
{
    Texture2D* t = Make(4, 4, kTexFormatRGBA32);
    const std::vector<uint8_t> pattern = MakePatternRGBA(4, 4);
    ImageReference image;
    ASSERT_TRUE(t->GetWriteImageReference(&image, 0, 0));
    // The copy writes straight into the texture's CPU image and assumes rows without gaps: 4 x 4 x
    // 4 = 64 bytes. It must come before AwakeFromLoad, which uploads what the image holds at that
    // moment.
    memcpy(image.GetImageData(), pattern.data(), pattern.size());
    t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    ASSERT_TRUE(t->IsTextureUploaded());

    ExpectSampledAndHeld(*t, pattern);
    // OpenGL keeps an error flag until it is read, so one check at the end also catches errors
    // from the earlier upload and drawing.
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Texture2DGLESTest, StreamedTextureIsSampledAfterItsFenceCompletes)
{
    ScopedAsyncReadManager reads;
    StreamedResourceFolder folder;
    Texture2D* source = Make(4, 4, kTexFormatRGBA32);
    const std::vector<uint8_t> pattern = MakePatternRGBA(4, 4);
    StreamingInfo info;
    // This offset is overwritten by the next append. The block only moves the pattern away from
    // the start of the file, so a read that ignored the offset would bring the wrong bytes.
    info.offset = folder.Append(PatternBytes(12, 5));
    info.offset = folder.Append(pattern);
    info.size = static_cast<uint32_t>(pattern.size());
    info.path = folder.FileName();
    source->SetStreamData(info);
    dynamic_array<uint8_t> stored = WriteTexture<false>(*source);
    // Not built with Make, since size and format come from the stored data; it therefore has to be
    // added to m_Textures by hand.
    Texture2D* t = NewTexture2D();
    m_Textures.push_back(t);
    ReadTexture<false>(stored, *t);
    t->AwakeFromLoadThreaded();
    const AsyncFence fence = t->GetAsyncFence();
    ASSERT_FALSE(fence.IsNull());
    // Nothing else drives the upload here, so the loop alternates an upload slice with a wait for
    // the file read. The bound turns an upload that never finishes into a failed assertion instead
    // of a hang.
    for (int i = 0; i < 100000 && !AsyncUploadManager::HasCompleted(fence); i++)
    {
        GetAsyncUploadManager().TimeSlicedUpdate();
        GetAsyncUploadManager().WaitForActiveAsyncRead();
    }
    ASSERT_TRUE(AsyncUploadManager::HasCompleted(fence));
    t->AwakeFromLoad(kDidLoadFromDisk);
    // The pixels went to the device through the upload manager, so the texture holds no CPU copy.
    EXPECT_FALSE(t->HasTextureData());

    ExpectSampledAndHeld(*t, pattern);
    // The idle slice after it frees the ring.
    GetAsyncUploadManager().TimeSlicedUpdate();
    EXPECT_EQ(nullptr, GetAsyncUploadManager().GetRing());
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Texture2DGLESTest, PowerOfTwoOnlyDevicePadsTheUnscaledTexture)
{
    ScopedGraphicsCaps caps;
    // The capability has to change before the texture is created and uploaded, as the upload
    // chooses padding and scaling by it.
    caps.SetNPOT(kNPOTNone);
    Texture2D* t = Make(6, 5, kTexFormatRGBA32);
    const std::vector<uint8_t> pattern = MakePatternRGBA(6, 5);
    ImageReference image;
    ASSERT_TRUE(t->GetWriteImageReference(&image, 0, 0));
    memcpy(image.GetImageData(), pattern.data(), pattern.size());
    t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // 6 x 5 is rounded up to the next powers of two, 8 x 8.
    ASSERT_EQ(8, t->GetGPUWidth());
    ASSERT_TRUE(t->IsUnscaledTextureUploaded());
    const std::vector<uint8_t> padded = ReadTextureRGBA(Api(), GLTextureOf(t->GetUnscaledTextureID()), 8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            // Beyond the image the last column and row repeat. Texel (7, 6) takes image pixel (5,
            // 4): byte 220 of the padded data against byte 116 of the pattern.
            const int sx = std::min(x, 5), sy = std::min(y, 4);
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(pattern[(sy * 6 + sx) * 4 + c], padded[(y * 8 + x) * 4 + c]) << x << "," << y << " c" << c;
        }
    const std::vector<uint8_t> scaled = ReadTextureRGBA(Api(), GLTextureOf(t->GetTextureID()), 8, 8);
    EXPECT_EQ(pattern[0], scaled[0]) << "the scaled copy starts at the image's first pixel";
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Texture2DGLESTest, ETC2WithoutDeviceSupportIsDecodedInSoftware)
{
    ScopedCap<bool> noETC2(GetGraphicsCaps().supportsTextureFormat[kTexFormatETC2RGB], false);
    // A differential-mode block: two sub-blocks of different base colours.
    const uint8_t block[8] = { 0x84, 0x2E, 0x90, 0x02, 0x5A, 0x3C, 0xA5, 0x0F };
    Texture2D* t = Make(4, 4, kTexFormatETC2RGB);
    // ETC2 RGB stores 4 x 4 pixels in one block of 8 bytes.
    ASSERT_EQ(8u, t->GetTextureData()->GetImageSize());
    ASSERT_TRUE(t->LoadRawTextureData(block, sizeof(block)));
    uint8_t expected[64] = {};
    // The expected texels come from the engine's own decoder, so the test checks that the upload
    // uses that decode, not that the decode itself is right.
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2RGB, 4, 4, block, sizeof(block), 4, 4, expected));
    {
        LogCapture log;
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        EXPECT_NE(log.Text().find("ETC2 texture format is not supported"), std::string::npos) << log.Text();
    }
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), GLTextureOf(t->GetTextureID()), 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + 64), texels);
    std::vector<ColorRGBA32> cpu(16);
    ASSERT_TRUE(t->GetPixels32(0, cpu.data(), 16));
    EXPECT_EQ(0, memcmp(cpu.data(), expected, 64)) << "scripts read the same decode";
}

TEST_F(Texture2DGLESTest, TheDemoTextureLoadsFromItsBuiltFileAndSamplesAsDrawn)
{
    Texture2D* t = NewTexture2D();
    m_Textures.push_back(t);
    const std::string folder = ReadDemoSharedObjectsForTests("korvi-texture", {{kDemoTextureLocalID, t}});
    ASSERT_FALSE(folder.empty());
    ASSERT_STREQ(kDemoTextureName, t->GetName());
    t->SetFilterMode(kTexFilterNearest);
    t->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_TRUE(t->IsTextureUploaded());

    const int size = kDemoTextureSize;
    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, size, size));
    m_Device->GetFramebuffer().Prepare();
    gles::BlitFramebuffer(m_Device->GetFramebuffer().BlitQuad(), *m_Device, t->GetTextureID());
    std::vector<uint8_t> drawn(size_t(size) * size * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    m_Device->EndFrame();
    const std::string png = folder + "/demo-texture.png";
    // Written before the comparison, so a mismatch leaves a picture to look at.
    EXPECT_TRUE(WriteRGBA32BottomUpAsPNGFile(drawn.data(), size, size, png.c_str()));
    int mismatches = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
        {
            const ColorRGBA32 e = DemoTexturePixel(x, y);
            const uint8_t* d = &drawn[(size_t(y) * size + x) * 4];
            // Each colour channel may be off by one: an expected 100 accepts 99 to 101. A pixel
            // counts once however many channels differ, and alpha is left out because the blit
            // does not write it.
            if (std::abs(d[0] - e.r) > 1 || std::abs(d[1] - e.g) > 1 || std::abs(d[2] - e.b) > 1)
                mismatches++;
        }
    EXPECT_EQ(0, mismatches) << "read-back written to " << png;
    // The folder is deleted only on a match, since the failure message points to the PNG inside
    // it.
    if (mismatches == 0)
        FileSystemEntry(core::string(folder.c_str())).Delete(true);
}
