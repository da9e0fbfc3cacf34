// Screenshots through a device whose read-back gives a known bottom-up
// pattern: the written PNG is read back with the engine's decoder. Paths are
// made absolute, the super-size is clamped, a super-size of 2 doubles each
// side, the last request of a frame wins, and a capture too big for memory
// is refused with a message. A name from outside stays inside the folder it
// is given or is refused with one line. The passes of a super-sized capture shift each
// camera's projection by their fraction of a pixel and restore the cameras
// afterwards; on Mesa the assembled picture resolves an edge between pixels.
#include <gtest/gtest.h>
#include "Runtime/Shaders/ShaderPassContext.h"
#include <unistd.h>
#include <fstream>
#include <iterator>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Pixel (x, y) from the bottom: red = x, green = y, blue = the read-back count.
    class PatternReadbackDevice : public GfxDeviceNull
    {
    public:
        bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override
        {
            // Counted before the failure check, so a refused read counts too. Blue holds this
            // number in eight bits and can tell the passes of one capture apart.
            m_Reads++;
            m_Left = left;
            m_Bottom = bottom;
            if (m_FailReads)
                return false;
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                {
                    uint8_t* p = rgba32 + (static_cast<size_t>(y) * width + x) * 4;
                    // Red and green count from the rectangle's own corner, not the screen's, and
                    // wrap at 256.
                    p[0] = static_cast<uint8_t>(x);
                    p[1] = static_cast<uint8_t>(y);
                    p[2] = static_cast<uint8_t>(m_Reads);
                    p[3] = 255;
                }
            return true;
        }
        int m_Reads = 0;
        int m_Left = -1, m_Bottom = -1;
        bool m_FailReads = false;
    };

    class SizedScreen : public HeadlessScreenManager
    {
    public:
        // The size is set during construction, so a manager made by the creator has its resolution
        // from the start.
        SizedScreen(int width, int height) { HeadlessScreenManager::SetResolutionImmediate(width, height, false, 0); }
    };
    // The creator lambda in UseScreen captures nothing, so the size reaches it through these
    // globals.
    int g_ScreenWidth = 0, g_ScreenHeight = 0;

    class ScreenshotTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            // Owned by the fixture; SetGfxDevice is given a raw pointer, and TearDown deletes the
            // device.
            m_Device = new PatternReadbackDevice();
            SetGfxDevice(m_Device);
            ASSERT_TRUE(StartEngineClassesOnce());
        }
        void TearDown() override
        {
            // The screenshot queue is one static for the whole process. A pending request or a
            // renderer left behind would reach the next test.
            FinishAllCaptureScreenshot();
            SetScreenshotFrameRenderer(nullptr);
            for (GameObject* gameObject : m_CameraObjects)
                DestroyObjectHighLevel(gameObject);
            m_CameraObjects.clear();
            ReleaseScreenManager();
            // The device is detached before it is deleted, so the global pointer never refers to a
            // freed object.
            SetGfxDevice(nullptr);
            delete m_Device;
            TemporaryFolderTest::TearDown();
        }
        void UseScreen(int width, int height)
        {
            ReleaseScreenManager();
            // Set before InitScreenManager, because the creator reads them when it builds the
            // screen.
            g_ScreenWidth = width;
            g_ScreenHeight = height;
            SetScreenManagerCreator([]() -> ScreenManager* { return new SizedScreen(g_ScreenWidth, g_ScreenHeight); });
            InitScreenManager();
        }
        // A camera on its own game object, destroyed at the end unless the test destroys it.
        Camera& MakeCamera()
        {
            GameObject& gameObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
            // TearDown destroys these through raw pointers, so a test that destroys a camera
            // itself must not make it here.
            m_CameraObjects.push_back(&gameObject);
            return *gameObject.QueryComponent<Camera>();
        }
        std::vector<GameObject*> m_CameraObjects;
        bool ReadPNG(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height)
        {
            std::ifstream in(path, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return DecodePNGToRGBA32(bytes.data(), bytes.size(), pixels, width, height);
        }
        PatternReadbackDevice* m_Device = nullptr;
    };
}

TEST_F(ScreenshotTest, AFrameIsWrittenTopRowFirstAndTheLastRequestWins)
{
    UseScreen(8, 4);
    // Super-sizes 0 and 1 both mean a single read at screen size. The second request overwrites
    // the first in the slot, so first.png is never written.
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
    // Byte 1 is the green of the file's top-left pixel. Green is the row counted from the bottom,
    // so the top of a 4-row picture holds 3.
    EXPECT_EQ(3, pixels[1]) << "the top row of the file is the last row read back";
    // Row 3 of the file is the bottom of the screen: pixel 3 * 8 + 5 = 29 has red 5 for its column
    // and green 0 for its row.
    EXPECT_EQ(5, pixels[(3 * 8 + 5) * 4]);
    EXPECT_EQ(0, pixels[(3 * 8 + 5) * 4 + 1]);
    EXPECT_EQ(255, pixels[3]) << "RGB24 on disk";
}

TEST_F(ScreenshotTest, AnImmediateCaptureWritesItsRectangleAtOnceAndRefusesWhatItCannotRead)
{
    UseScreen(8, 4);
    // No UpdateCaptureScreenshot follows: the file exists as soon as the call returns.
    ASSERT_TRUE(CaptureScreenshotImmediate(Path("part.png").c_str(), 2, 1, 3, 2));
    EXPECT_EQ(2, m_Device->m_Left);
    EXPECT_EQ(1, m_Device->m_Bottom);
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadPNG(Path("part.png").c_str(), pixels, width, height));
    EXPECT_EQ(3, width);
    EXPECT_EQ(2, height);
    // The rectangle is two rows high and the device counts from its lower edge, so the top row
    // holds 1 although it is row 2 of the screen.
    EXPECT_EQ(1, pixels[1]) << "the top row of the file is the last row read back";

    struct Case
    {
        const char* what;
        int width, height;
        // The first three cases are refused by their size, the last has a valid size and fails in
        // the device alone.
        bool failRead;
    } cases[] = {{"empty", 0, 2, false}, {"negative", 3, -1, false}, {"too large", 100000, 100000, false}, {"read fails", 3, 2, true}};
    for (const Case& c : cases)
    {
        m_Device->m_FailReads = c.failRead;
        // A new capture for each case, so a message from an earlier case can't satisfy this one.
        LogCapture log;
        EXPECT_FALSE(CaptureScreenshotImmediate(Path("refused.png").c_str(), 0, 0, c.width, c.height)) << c.what;
        EXPECT_NE(log.Text().find("Failed to capture screen shot"), std::string::npos) << c.what;
        EXPECT_FALSE(std::ifstream(Path("refused.png").c_str()).good()) << c.what;
    }
    m_Device->m_FailReads = false;
}

TEST_F(ScreenshotTest, RelativePathsBecomeAbsoluteAndTheSuperSizeIsClamped)
{
    struct Case { int requested; int kept; };
    const Case cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {16, 16}, {20, 16}};
    char directory[4096];
    ASSERT_NE(nullptr, getcwd(directory, sizeof(directory)));
    for (const Case& c : cases)
    {
        // Nothing takes these requests, so no shot.png appears in the working directory. Each one
        // replaces the one before, and TearDown fails the last.
        QueueScreenshot("shot.png", c.requested);
        // Starts at a value the clamp can't produce, which shows that the call wrote to it.
        int kept = -1;
        EXPECT_EQ(std::string(directory) + "/shot.png", GetQueuedScreenshotPath(&kept));
        EXPECT_EQ(c.kept, kept) << c.requested;
    }
    QueueScreenshot("/abs/shot.png", 0);
    EXPECT_EQ("/abs/shot.png", GetQueuedScreenshotPath(nullptr));
}

TEST_F(ScreenshotTest, NamesFromOutsideStayInsideTheirFolderOrAreRefusedWithOneLine)
{
    struct Case { const char* name; bool queued; };
    // A name may use ".." as long as it doesn't climb above the folder: "sub/../shot.png" ends up
    // inside, "sub/../../shot.png" does not. A backslash counts as a separator here as well.
    const Case cases[] = {
        {"shot.png", true}, {"sub/shot.png", true}, {"sub/../shot.png", true}, {"./shot.png", true},
        {"../shot.png", false}, {"sub/../../shot.png", false}, {"/tmp/shot.png", false}, {"..", false}, {"", false},
        {"..\\shot.png", false},
    };
    const std::string folder = m_Root.c_str();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops the request accepted in the previous round; otherwise IsScreenshotQueued would
        // still be true for a refused name.
        FinishAllCaptureScreenshot();
        LogCapture capture;
        const unsigned ticket = QueueScreenshotInFolder(folder, c.name, 2);
        EXPECT_EQ(c.queued, ticket != 0);
        EXPECT_EQ(c.queued, IsScreenshotQueued());
        if (c.queued)
        {
            int superSize = 0;
            // An accepted name is joined as given, without collapsing "." or "..".
            EXPECT_EQ(folder + "/" + c.name, GetQueuedScreenshotPath(&superSize));
            EXPECT_EQ(2, superSize);
            EXPECT_EQ("", capture.Text());
        }
        else
        {
            const std::string text = capture.Text();
            const size_t first = text.find("the name must stay inside");
            EXPECT_NE(std::string::npos, first) << text;
            // Searching again from just past the first hit proves that the message appears once.
            EXPECT_EQ(std::string::npos, text.find("the name must stay inside", first + 1)) << "one line: " << text;
        }
    }
    FinishAllCaptureScreenshot();
    LogCapture capture;
    EXPECT_EQ(0u, QueueScreenshotInFolder("", "shot.png", 0)) << "no folder, no screenshot";
    EXPECT_NE(std::string::npos, capture.Text().find("there is no folder for screenshots")) << capture.Text();
}

TEST_F(ScreenshotTest, SuperSizeTwoOnA720pScreenWrites2560x1440FromFourPasses)
{
    UseScreen(1280, 720);
    // Static so that the lambda can stay free of captures and convert to the plain function
    // pointer the setter takes.
    static int s_Passes;
    // Reset by hand, because a static keeps its value if the test runs again in the same process.
    s_Passes = 0;
    SetScreenshotFrameRenderer([] { s_Passes++; });
    const unsigned ticket = QueueScreenshot(Path("big.png").c_str(), 2);
    UpdateCaptureScreenshot();
    ASSERT_EQ(kScreenshotWritten, ScreenshotStateForTicket(ticket));
    EXPECT_EQ(4, s_Passes) << "the frame is drawn once per pass";
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadPNG(Path("big.png").c_str(), pixels, width, height));
    EXPECT_EQ(2560, width);
    EXPECT_EQ(1440, height);
    // Bottom-left 2x2 block of the picture: the four passes' (0, 0) pixels.
    const size_t bottom = static_cast<size_t>(1439) * 2560 * 4, above = static_cast<size_t>(1438) * 2560 * 4;
    // Blue is the number of the read, and the passes run (0, 0), (1, 0), (0, 1), (1, 1). Reads 1
    // and 2 therefore sit side by side in the bottom row, 1439, and reads 3 and 4 in row 1438
    // above it. Adding 4 moves one pixel right, adding 2 picks blue.
    EXPECT_EQ(1, pixels[bottom + 2]);
    EXPECT_EQ(2, pixels[bottom + 4 + 2]);
    EXPECT_EQ(3, pixels[above + 2]);
    EXPECT_EQ(4, pixels[above + 4 + 2]);
}

TEST_F(ScreenshotTest, SuperSizedPassesSharpenMippedTexturesAndRestoreThem)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    UseScreen(64, 32);
    Texture2D* mipped = NewTexture2D();
    Texture2D* flat = NewTexture2D();
    ASSERT_TRUE(mipped->InitTexture(16, 16, kTexFormatRGBA32, Texture2D::kMipmapMask));
    ASSERT_TRUE(flat->InitTexture(16, 16, kTexFormatRGBA32, Texture2D::kNoMipmap));
    // A bias other than 0 shows that sharpening adds to the texture's own value rather than
    // replacing it.
    mipped->SetMipMapBias(0.25f);
    static Texture2D* s_Mipped;
    static Texture2D* s_Flat;
    static float s_MippedBias, s_FlatBias;
    static int s_MaxAniso, s_MinAniso;
    s_Mipped = mipped;
    s_Flat = flat;
    // The renderer runs inside the passes, the one moment when the changed settings can be seen.
    // The statics keep what the last of the four passes saw.
    SetScreenshotFrameRenderer([] {
        s_MippedBias = s_Mipped->GetSettings().m_MipBias;
        s_FlatBias = s_Flat->GetSettings().m_MipBias;
        TextureSettings::GetAnisoLimits(s_MinAniso, s_MaxAniso);
    });
    const unsigned ticket = QueueScreenshot(Path("sharp.png").c_str(), 2);
    UpdateCaptureScreenshot();
    ASSERT_EQ(kScreenshotWritten, ScreenshotStateForTicket(ticket));
    EXPECT_EQ(0.25f - 2.0f, s_MippedBias) << "lowered by 1 + log2(2)";
    // Without mips the bias stays untouched, even though the texture's settings are applied again.
    EXPECT_EQ(0.0f, s_FlatBias);
    EXPECT_EQ(16, s_MinAniso);
    EXPECT_EQ(16, s_MaxAniso);
    // Exact equality holds because the saved value is written back, not recomputed.
    EXPECT_EQ(0.25f, mipped->GetSettings().m_MipBias);
    int minAniso = 0, maxAniso = 0;
    TextureSettings::GetAnisoLimits(minAniso, maxAniso);
    EXPECT_EQ(1, minAniso);
    // The fixture tracks cameras but not textures, so the test destroys its own.
    DestroySingleObject(mipped);
    DestroySingleObject(flat);
}

TEST_F(ScreenshotTest, ACaptureTooLargeForMemoryIsRefusedWithAMessage)
{
    UseScreen(1280, 720);
    LogCapture log;
    // The picture would be 20480x11520, and at 7 bytes per pixel that is 1575 MB against a limit
    // of 512 MB.
    const unsigned ticket = QueueScreenshot(Path("huge.png").c_str(), 16);
    UpdateCaptureScreenshot();
    EXPECT_EQ(kScreenshotFailed, ScreenshotStateForTicket(ticket));
    // Refused before the device is asked for anything, and before the picture is allocated.
    EXPECT_EQ(0, m_Device->m_Reads);
    EXPECT_NE(std::string::npos, CapturedConsole().find("Screen shot of 1280x720 at super-size 16 needs")) << CapturedConsole();
}

namespace
{
    // Each camera's projection as its render began.
    struct ScreenshotCameraDraw
    {
        // Used to compare identity; it may outlive the camera and must not be dereferenced. The
        // matrix is a copy because the camera's own one changes with each pass.
        const Camera* camera;
        Matrix4x4f projection;
    };
    std::vector<ScreenshotCameraDraw> g_ScreenshotDraws;
    void ScreenshotTestRecordDraw(const Camera& camera)
    {
        g_ScreenshotDraws.push_back({&camera, camera.GetProjectionMatrix()});
    }

    class ScreenshotCameraTest : public ScreenshotTest
    {
    protected:
        void SetUp() override
        {
            ScreenshotTest::SetUp();
            // The list is global and would otherwise still hold the draws of the previous test.
            g_ScreenshotDraws.clear();
            ShaderPassContextInitialize();
            RenderCallbacks::Get().beforeCameraRender.Register(&ScreenshotTestRecordDraw);
        }
        void TearDown() override
        {
            // Unregistered before the base class destroys the cameras and the device, in the
            // reverse order of SetUp.
            RenderCallbacks::Get().beforeCameraRender.Unregister(&ScreenshotTestRecordDraw);
            ShaderPassContextCleanup();
            ScreenshotTest::TearDown();
        }
    };

    // base with (dx, dy) added at (row 0, column), (row 1, column).
    Matrix4x4f ScreenshotShifted(const Matrix4x4f& base, int column, float dx, float dy)
    {
        Matrix4x4f shifted = base;
        shifted.Get(0, column) += dx;
        shifted.Get(1, column) += dy;
        return shifted;
    }
}

TEST_F(ScreenshotCameraTest, EachPassShiftsEveryCameraByItsFractionOfAPixelAndTheCamerasAreRestored)
{
    UseScreen(8, 4);
    Camera& ortho = MakeCamera();
    Camera& perspective = MakeCamera();
    Camera& custom = MakeCamera();
    ortho.SetOrthographic(true);
    // Half the screen's width, so this camera's pixels are twice as large in clip space as the
    // others' and need twice the horizontal offset.
    perspective.SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));  // 4 x 4 pixels
    Matrix4x4f customProjection;
    // An off-centre frustum has a nonzero entry at (0, 2), so a shift that overwrote the entry
    // instead of adding to it would be caught.
    customProjection.SetFrustum(-1.0f, 2.0f, -1.0f, 1.0f, 0.5f, 50.0f);
    custom.SetProjectionMatrix(customProjection);
    const Matrix4x4f orthoBase = ortho.GetProjectionMatrix(), perspectiveBase = perspective.GetProjectionMatrix();

    // Three gives shifts of -1/2, -1/6 and 1/6 pixel, which also tests fractions that floats can't
    // hold exactly.
    const int s = 3;
    const unsigned ticket = QueueScreenshot(Path("shifted.png").c_str(), s);
    UpdateCaptureScreenshot();
    ASSERT_EQ(kScreenshotWritten, ScreenshotStateForTicket(ticket));
    // Nine passes with three cameras each: 27 draws.
    ASSERT_EQ(static_cast<size_t>(s * s * 3), g_ScreenshotDraws.size());
    for (int r = 0; r < s; r++)
        for (int c = 0; c < s; c++)
        {
            // (c / s - 0.5, r / s - 0.5) pixels in clip space, for each camera's own pixel size.
            const float px = static_cast<float>(c) / s - 0.5f, py = static_cast<float>(r) / s - 0.5f;
            // Passes are stored row by row and the cameras within a pass in the order they were
            // made. Pass (1, 2) starts at draw (2 * 3 + 1) * 3 = 21.
            const ScreenshotCameraDraw* draws = &g_ScreenshotDraws[static_cast<size_t>(r * s + c) * 3];
            // The divisors are half of each camera's size in pixels: 4 and 2 for the full 8x4
            // screen, 2 and 2 for the 4x4 viewport. In column 0, where px is -0.5, the
            // orthographic camera gains 0.125 in column 3, the perspective one -0.25 and the
            // custom one -0.125 in column 2.
            struct Expected { const Camera* camera; Matrix4x4f projection; };
            const Expected expected[] = {
                {&ortho, ScreenshotShifted(orthoBase, 3, -px / 4.0f, -py / 2.0f)},
                {&perspective, ScreenshotShifted(perspectiveBase, 2, px / 2.0f, py / 2.0f)},
                {&custom, ScreenshotShifted(customProjection, 2, px / 4.0f, py / 2.0f)},
            };
            for (int i = 0; i < 3; i++)
            {
                EXPECT_EQ(expected[i].camera, draws[i].camera);
                EXPECT_TRUE(CompareApproximately(expected[i].projection, draws[i].projection, 1e-6f))
                    << "pass (" << c << ", " << r << ") camera " << i;
            }
        }
    EXPECT_TRUE(ortho.IsImplicitProjectionMatrix());
    EXPECT_TRUE(perspective.IsImplicitProjectionMatrix());
    EXPECT_FALSE(custom.IsImplicitProjectionMatrix()) << "a script's matrix survives the capture";
    // No tolerance: the saved matrix is set again as it was, not computed back from the shifted
    // one.
    EXPECT_TRUE(CompareApproximately(customProjection, custom.GetProjectionMatrix(), 0.0f));
}

namespace
{
    Camera* g_ScreenshotDoomed = nullptr;
    Camera* g_ScreenshotMoved = nullptr;
    int g_ScreenshotRendererPasses = 0;
    // A frame whose scripts move one camera, destroy another and turn on sRGB writes.
    void ScreenshotMeddlingRenderer()
    {
        g_ScreenshotRendererPasses++;
        // Happens in the first pass only, as the pointer is cleared right after. Later passes must
        // then shift and restore with a stale entry in the camera list.
        if (g_ScreenshotDoomed != nullptr)
            DestroyObjectHighLevel(g_ScreenshotDoomed->GetGameObjectPtr());
        g_ScreenshotDoomed = nullptr;
        // Runs after the pass has shifted the cameras, and again in each pass, so the viewport is
        // still wrong when the last pass ends.
        g_ScreenshotMoved->SetNormalizedViewportRect(Rectf(0.1f, 0.1f, 0.2f, 0.2f));
        GetGfxDevice().SetSRGBWrite(true);
        // A renderer replaces the default drawing, so it has to render the cameras itself.
        GetRenderManager().RenderCameras(0, nullptr);
    }
}

TEST_F(ScreenshotCameraTest, APassMayDestroyOrMoveCamerasAndTheFrameStateIsRestored)
{
    UseScreen(8, 4);
    // Made without MakeCamera, because the renderer destroys it and TearDown would destroy it a
    // second time.
    GameObject& doomed = CreateGameObject("Doomed", "Transform", "Camera", nullptr);
    g_ScreenshotDoomed = doomed.QueryComponent<Camera>();
    Camera& moved = MakeCamera();
    g_ScreenshotMoved = &moved;
    g_ScreenshotRendererPasses = 0;
    SetScreenshotFrameRenderer(&ScreenshotMeddlingRenderer);
    // Starts off while the renderer turns it on, so the final check can pass only if the state was
    // put back.
    m_Device->SetSRGBWrite(false);
    const unsigned ticket = QueueScreenshot(Path("meddled.png").c_str(), 2);
    UpdateCaptureScreenshot();
    EXPECT_EQ(kScreenshotWritten, ScreenshotStateForTicket(ticket));
    EXPECT_EQ(4, g_ScreenshotRendererPasses);
    // The doomed camera is destroyed before the first pass draws, leaving one camera in each of
    // the four passes.
    EXPECT_EQ(4u, g_ScreenshotDraws.size()) << "only the surviving camera draws";
    EXPECT_EQ(Rectf(0.0f, 0.0f, 1.0f, 1.0f), moved.GetNormalizedViewportRect());
    EXPECT_TRUE(moved.IsImplicitProjectionMatrix());
    EXPECT_FALSE(m_Device->GetSRGBWrite());
}

TEST_F(ScreenshotCameraTest, AFailedReadBackStillRestoresTheCameras)
{
    class FailingDevice : public PatternReadbackDevice
    {
    public:
        bool CaptureScreenshot(int x, int y, int width, int height, uint8_t* rgba32) override
        {
            // The first read-back works, the second fails.
            const bool works = m_Reads == 0;
            // The base class counts the read and fills the buffer; its result is dropped in favour
            // of the one decided before the count went up.
            PatternReadbackDevice::CaptureScreenshot(x, y, width, height, rgba32);
            return works;
        }
    };
    FailingDevice failing;
    // Installed before the capture and replaced by m_Device further down, since this device is
    // local and ends with the test while TearDown still needs one.
    SetGfxDevice(&failing);
    UseScreen(8, 4);
    Camera& camera = MakeCamera();
    LogCapture log;
    const unsigned ticket = QueueScreenshot(Path("failed.png").c_str(), 2);
    UpdateCaptureScreenshot();
    SetGfxDevice(m_Device);
    EXPECT_EQ(kScreenshotFailed, ScreenshotStateForTicket(ticket));
    // A super-size of 2 would take four reads; the failure of the second stops both loops.
    EXPECT_EQ(2, failing.m_Reads);
    // The failing pass had already set a shifted matrix, so an implicit projection here means the
    // restore ran.
    EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
    EXPECT_NE(std::string::npos, CapturedConsole().find("Failed to capture screen shot"));
}
