// Screenshots through a device whose read-back gives a known bottom-up
// pattern: the written PNG is read back with the engine's decoder. Paths are
// made absolute, the super-size is clamped, a super-size of 2 doubles each
// side, the last request of a frame wins, and a capture too big for memory
// is refused with a message.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Testing/LogCapture.h"

namespace
{
    // Pixel (x, y) from the bottom: red = x, green = y, blue = the read-back count.
    class PatternReadbackDevice : public GfxDeviceNull
    {
    public:
        bool CaptureScreenshot(int, int, int width, int height, uint8_t* rgba32) override
        {
            m_Reads++;
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                {
                    uint8_t* p = rgba32 + (static_cast<size_t>(y) * width + x) * 4;
                    p[0] = static_cast<uint8_t>(x);
                    p[1] = static_cast<uint8_t>(y);
                    p[2] = static_cast<uint8_t>(m_Reads);
                    p[3] = 255;
                }
            return true;
        }
        int m_Reads = 0;
    };

    class SizedScreen : public ScreenManager
    {
    public:
        SizedScreen(int width, int height) { ScreenManager::SetResolutionImmediate(width, height, false, 0); }
    };
    int g_ScreenWidth = 0, g_ScreenHeight = 0;

    class ScreenshotTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            m_Device = new PatternReadbackDevice();
            SetGfxDevice(m_Device);
        }
        void TearDown() override
        {
            FinishAllCaptureScreenshot();
            ReleaseScreenManager();
            SetGfxDevice(nullptr);
            delete m_Device;
            TemporaryFolderTest::TearDown();
        }
        void UseScreen(int width, int height)
        {
            ReleaseScreenManager();
            g_ScreenWidth = width;
            g_ScreenHeight = height;
            SetScreenManagerCreator([]() -> ScreenManager* { return new SizedScreen(g_ScreenWidth, g_ScreenHeight); });
            InitScreenManager();
        }
        bool ReadPNG(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height)
        {
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return DecodePNGToRGBA32(bytes.data(), bytes.size(), pixels, width, height);
        }
        PatternReadbackDevice* m_Device = nullptr;
    };
}

TEST_F(ScreenshotTest, AFrameIsWrittenTopRowFirstAndTheLastRequestWins)
{
    UseScreen(8, 4);
    const unsigned first = QueueScreenshot(Path("first.png").c_str(), 0);
    const unsigned second = QueueScreenshot(Path("second.png").c_str(), 1);
    EXPECT_TRUE(IsScreenshotQueued());
    UpdateCaptureScreenshot();
    EXPECT_FALSE(IsScreenshotQueued());
    EXPECT_EQ(kScreenshotWritten, ScreenshotStateForTicket(second));
    EXPECT_EQ(kScreenshotWritten, ScreenshotStateForTicket(first)) << "replaced requests share the frame's outcome";
    EXPECT_FALSE(std::ifstream(Path("first.png").c_str()).good());
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadPNG(Path("second.png").c_str(), pixels, width, height));
    EXPECT_EQ(8, width);
    EXPECT_EQ(4, height);
    EXPECT_EQ(3, pixels[1]) << "the top row of the file is the last row read back";
    EXPECT_EQ(5, pixels[(3 * 8 + 5) * 4]);
    EXPECT_EQ(0, pixels[(3 * 8 + 5) * 4 + 1]);
    EXPECT_EQ(255, pixels[3]) << "RGB24 on disk";
}

TEST_F(ScreenshotTest, RelativePathsBecomeAbsoluteAndTheSuperSizeIsClamped)
{
    struct Case { int requested; int kept; };
    const Case cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {16, 16}, {20, 16}};
    char directory[4096];
    ASSERT_NE(nullptr, getcwd(directory, sizeof(directory)));
    for (const Case& c : cases)
    {
        QueueScreenshot("shot.png", c.requested);
        int kept = -1;
        EXPECT_EQ(std::string(directory) + "/shot.png", GetQueuedScreenshotPath(&kept));
        EXPECT_EQ(c.kept, kept) << c.requested;
    }
    QueueScreenshot("/abs/shot.png", 0);
    EXPECT_EQ("/abs/shot.png", GetQueuedScreenshotPath(nullptr));
}

TEST_F(ScreenshotTest, SuperSizeTwoOnA720pScreenWrites2560x1440FromFourPasses)
{
    UseScreen(1280, 720);
    static std::vector<std::pair<int, int>> s_Passes;
    s_Passes.clear();
    SetScreenshotPassCallback([](int column, int row, int) { s_Passes.emplace_back(column, row); });
    const unsigned ticket = QueueScreenshot(Path("big.png").c_str(), 2);
    UpdateCaptureScreenshot();
    SetScreenshotPassCallback(nullptr);
    ASSERT_EQ(kScreenshotWritten, ScreenshotStateForTicket(ticket));
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {-1, -1}};
    EXPECT_EQ(expected, s_Passes) << "row by row, then the restore";
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadPNG(Path("big.png").c_str(), pixels, width, height));
    EXPECT_EQ(2560, width);
    EXPECT_EQ(1440, height);
    // Bottom-left 2x2 block of the picture: the four passes' (0, 0) pixels.
    const size_t bottom = static_cast<size_t>(1439) * 2560 * 4, above = static_cast<size_t>(1438) * 2560 * 4;
    EXPECT_EQ(1, pixels[bottom + 2]);
    EXPECT_EQ(2, pixels[bottom + 4 + 2]);
    EXPECT_EQ(3, pixels[above + 2]);
    EXPECT_EQ(4, pixels[above + 4 + 2]);
}

TEST_F(ScreenshotTest, ACaptureTooLargeForMemoryIsRefusedWithAMessage)
{
    UseScreen(1280, 720);
    LogCapture log;
    const unsigned ticket = QueueScreenshot(Path("huge.png").c_str(), 16);
    UpdateCaptureScreenshot();
    EXPECT_EQ(kScreenshotFailed, ScreenshotStateForTicket(ticket));
    EXPECT_EQ(0, m_Device->m_Reads);
    EXPECT_NE(std::string::npos, CapturedConsole().find("Screen shot of 1280x720 at super-size 16 needs")) << CapturedConsole();
}
