// The start-up image: the fit table of every scale mode, a whole render on
// the recording null device (clear colour, pixel rectangle, tint, presented
// frames, the temporary texture gone afterwards), and the refusals: data that
// is no image, and a lost device that does not come back.
#include "PlatformDependent/LYRPlayer/SplashScreen.h"
#include <gtest/gtest.h>
#include <png.h>
#include <algorithm>
#include <memory>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/RenderLayers/GUITextureTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"

namespace
{
    // A PNG of the given size: the top-left pixel red, everything else blue.
    std::vector<unsigned char> MakePNG(int width, int height)
    {
        // Four bytes a pixel, red, green, blue and alpha. The row stride of 0 passed to libpng
        // below means tightly packed rows, top row first, so index 0 is the top-left pixel.
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            pixels[i] = 0;
            pixels[i + 1] = 0;
            pixels[i + 2] = 255;
            pixels[i + 3] = 255;
        }
        // Only red and blue need changing: green is already 0 and alpha 255, which makes the first
        // pixel opaque red.
        pixels[0] = 255;
        pixels[2] = 0;
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // With a null buffer libpng only reports the space the file needs; the second call writes
        // it and sets size to the bytes really used, hence the resize afterwards.
        png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
        std::vector<unsigned char> encoded(size);
        png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels.data(), 0, nullptr);
        encoded.resize(size);
        return encoded;
    }

    class SplashScreenTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The device is made current first, and TearDown undoes these steps in reverse, so the
            // shader scope and the screen manager are both created and released while a device is
            // current.
            SetGfxDevice(&m_Device);
            m_Device.SetKeepTextureBytes(true);
            m_GUI.reset(new GUITextureShaderScope());
            InitScreenManager();
            // The viewport and quad coordinates expected by the tests below follow from this 1920
            // x 1080 screen.
            GetScreenManager().SetResolutionImmediate(1920, 1080, true, 0);
        }
        void TearDown() override
        {
            ReleaseScreenManager();
            m_GUI.reset();
            SetGfxDevice(nullptr);
        }
        // Counts over the whole life of the device, not since the last call. A prefix may stop at
        // the opening bracket to match a call with any arguments, or spell the arguments out to
        // check them too. A recorded call shorter than the prefix simply does not match.
        int CallsStartingWith(const std::string& prefix) const
        {
            const std::vector<std::string>& calls = m_Device.GetCalls();
            return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; }));
        }
        // Declared before m_GUI and so destroyed after it.
        GfxDeviceNull m_Device;
        std::unique_ptr<GUITextureShaderScope> m_GUI;
    };
}

TEST(SplashScreen, FitTableForEveryMode)
{
    // Screen size, image size and mode, then the expected rectangle. The top is measured upwards
    // from the bottom of the screen: a 480 high image centred on 1080 has its top at (1080 + 480)
    // / 2 = 780.
    struct Row { const char* what; float w, h, tw, th; SplashScreen::ScaleMode mode; float left, top, width, height; };
    // In the square fill row the scale is 1920 / 1000, so the image is 1920 high, 840 more than
    // the screen; half of that hangs over the top, giving 1080 + 420 = 1500. In the last row the
    // width is 1280 plus a fifth of the image's 3000, so 1880; the height is 1000 * 1880 / 3000 =
    // 626.67, cut to 626, and the top is (720 + 626) / 2 = 673.
    const Row rows[] = {
        { "screen aspect, fit: whole width", 1920, 1080, 1280, 720, SplashScreen::kScaleToFit, 0, 1080, 1920, -1080 },
        { "square, fit: whole height, centred", 1920, 1080, 1000, 1000, SplashScreen::kScaleToFit, 420, 1080, 1080, -1080 },
        { "square, fill: whole width, cropped", 1920, 1080, 1000, 1000, SplashScreen::kScaleToFill, 0, 1500, 1920, -1920 },
        { "wide, fill: whole height, cropped", 1280, 720, 4000, 1000, SplashScreen::kScaleToFill, -800, 720, 2880, -720 },
        { "small, centre: natural size", 1920, 1080, 640, 480, SplashScreen::kScaleCenter, 640, 780, 640, -480 },
        { "too wide, centre: shrunk to the width", 1920, 1080, 2000, 500, SplashScreen::kScaleCenter, 0, 780, 1920, -480 },
        { "too tall, centre: shrunk to the height", 1920, 1080, 500, 2000, SplashScreen::kScaleCenter, 825, 1080, 270, -1080 },
        { "margins allow an overhang", 1920, 1080, 2000, 1200, SplashScreen::kScaleCenterWithMargins, -40, 1140, 2000, -1200 },
        { "past the margins: shrunk", 1280, 720, 3000, 1000, SplashScreen::kScaleCenterWithMargins, -300, 673, 1880, -626 },
    };
    for (const Row& row : rows)
    {
        const Rectf r = SplashScreen::ComputeImageRect(row.w, row.h, row.tw, row.th, row.mode);
        // Exact float comparison: the expected values are whole numbers, so a fraction left in the
        // result fails the row.
        EXPECT_EQ(row.left, r.x) << row.what;
        EXPECT_EQ(row.top, r.y) << row.what;
        EXPECT_EQ(row.width, r.width) << row.what;
        EXPECT_EQ(row.height, r.height) << row.what;
    }
}

TEST_F(SplashScreenTest, DrawsPresentsAndDestroysTheImage)
{
    // 64 x 36 has the screen's 16:9 shape, so kScaleToFit covers the screen without bars.
    const std::vector<unsigned char> png = MakePNG(64, 36);
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(SplashScreen::Render(png.data(), static_cast<unsigned>(png.size()), SplashScreen::kScaleToFit, 3));
    EXPECT_EQ(3, m_Device.GetPresentCount());
    EXPECT_EQ(3, CallsStartingWith("BeginFrame"));
    EXPECT_EQ(3, CallsStartingWith("EndFrame"));
    // One upload and one deletion against three frames: the texture is made once and shared by the
    // frames.
    EXPECT_EQ(1, CallsStartingWith("UploadTexture2D("));
    EXPECT_EQ(1, CallsStartingWith("DeleteTexture("));
    // The clear colour here is opaque black although the first pixel is red; only the margin mode
    // takes its background from the image.
    EXPECT_EQ(3, CallsStartingWith("Clear(7,0,0,0,1,1,0)"));
    // One draw a frame over the whole screen in its pixels, tinted.
    EXPECT_EQ(3, m_Device.GetDrawCount());
    EXPECT_EQ(3, CallsStartingWith("SetViewport(0,0,1920,1080)"));
    // Vertices 0 and 3 are opposite corners, so the two positions fix the whole rectangle.
    const GUIQuadVertices quad = LastGUIQuad(m_Device);
    ASSERT_TRUE(quad.valid);
    EXPECT_EQ(Vector3f(0, 0, 0), quad.v[0].position);
    EXPECT_EQ(Vector3f(1920, 1080, 0), quad.v[3].position);
    EXPECT_EQ(128, quad.v[0].color.r);
    EXPECT_EQ(255, quad.v[0].color.a);
    // The image as uploaded: its top-left pixel (the last row, rows bottom first) red.
    ASSERT_EQ(1u, m_Device.GetTextureUploads().size());
    const GfxDeviceNull::TextureUpload& upload = m_Device.GetTextureUploads()[0];
    EXPECT_EQ(64, upload.width);
    // Start of the last stored row: 35 * 64 * 4 = 8960 for this image.
    const size_t topLeft = size_t(upload.height - 1) * size_t(upload.width) * 4;
    // Fatal on purpose, since the next lines index into the bytes.
    ASSERT_GE(upload.bytes.size(), topLeft + 4);
    EXPECT_EQ(255, upload.bytes[topLeft]);
    EXPECT_EQ(0, upload.bytes[topLeft + 2]);
    EXPECT_EQ(upload.id, GUITextureShaderScope::SheetTextureID(GetGUITextureMaterial())) << "drawn with the uploaded image";
}

TEST_F(SplashScreenTest, MarginModeClearsToTheFirstPixel)
{
    const std::vector<unsigned char> png = MakePNG(20, 20);
    ASSERT_TRUE(SplashScreen::Render(png.data(), static_cast<unsigned>(png.size()), SplashScreen::kScaleCenterWithMargins, 0));
    EXPECT_EQ(1, CallsStartingWith("Clear(7,1,0,0,1,1,0)"));
    EXPECT_EQ(0, m_Device.GetPresentCount()) << "no frames: drawn once into the current frame";
    ASSERT_EQ(1, m_Device.GetDrawCount());
    // A 20 pixel wide image keeps its size and is centred: (1920 - 20) / 2 = 950.
    EXPECT_EQ(950, LastGUIQuad(m_Device).v[0].position.x);
}

TEST_F(SplashScreenTest, RefusalsDrawNothing)
{
    const std::vector<unsigned char> png = MakePNG(8, 8);
    const std::string text = "not an image at all";
    // The first half still carries the PNG signature but not the end of the file, so this covers a
    // recognised yet incomplete image, unlike the plain text.
    std::vector<unsigned char> cut(png.begin(), png.begin() + png.size() / 2);
    EXPECT_FALSE(SplashScreen::Render(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()), SplashScreen::kScaleToFit, 3));
    EXPECT_FALSE(SplashScreen::Render(cut.data(), static_cast<unsigned>(cut.size()), SplashScreen::kScaleToFit, 3));
    EXPECT_FALSE(SplashScreen::Render(nullptr, 0, SplashScreen::kScaleToFit, 3));
    EXPECT_EQ(0, m_Device.GetDrawCount());
    // The loader leaves its error picture in the texture and uploads it; it
    // is never drawn and leaves the device with the texture.
    EXPECT_EQ(CallsStartingWith("UploadTexture2D("), CallsStartingWith("DeleteTexture("));
    EXPECT_EQ(0, m_Device.GetPresentCount());

    // The counters are not reset after the refusals above, so the zeros below cover the whole test
    // up to here.
    m_Device.SetLost(true, false);
    EXPECT_FALSE(SplashScreen::Render(png.data(), static_cast<unsigned>(png.size()), SplashScreen::kScaleToFit, 3));
    EXPECT_EQ(0, m_Device.GetDrawCount());
    EXPECT_EQ(0, m_Device.GetPresentCount());
    EXPECT_EQ(CallsStartingWith("UploadTexture2D("), CallsStartingWith("DeleteTexture(")) << "the device copy is freed too";

    // A device that comes back draws.
    m_Device.SetLost(true, true);
    EXPECT_TRUE(SplashScreen::Render(png.data(), static_cast<unsigned>(png.size()), SplashScreen::kScaleToFit, 1));
    // Exactly the one frame asked for, as no earlier call presented any.
    EXPECT_EQ(1, m_Device.GetPresentCount());
}
