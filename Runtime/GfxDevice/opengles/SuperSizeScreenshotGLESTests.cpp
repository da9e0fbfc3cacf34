// A super-sized screenshot on Mesa: an orthographic camera draws a white
// rectangle whose edges lie a quarter of a pixel past pixel boundaries. Each
// pass of the capture moves the camera by its fraction of a pixel, so the
// picture twice the screen's size places the edges on its own pixels, where
// copying each screen pixel four times would put them one pixel short.
#include <fstream>
#include <iterator>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/EngineTestSupport.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // The screen, in pixels; the camera maps one world unit to one pixel.
    const int kSuperSizeScreenWidth = 32, kSuperSizeScreenHeight = 16;
    // The rectangle covers screen pixels x < 10.25 and y < 6.25 (from the bottom left).
    const float kSuperSizeEdgeX = 10.25f, kSuperSizeEdgeY = 6.25f;

    class SuperSizeScreen : public HeadlessScreenManager
    {
    public:
        SuperSizeScreen() { HeadlessScreenManager::SetResolutionImmediate(kSuperSizeScreenWidth, kSuperSizeScreenHeight, false, 0); }
    };

    struct SuperSizeScene
    {
        GfxDeviceGLES* device = nullptr;
        TestProgramGLES* program = nullptr;
        TestBufferGLES* vertices = nullptr;
        dynamic_array<uint8_t>* values = nullptr;
    };
    SuperSizeScene g_SuperSizeScene;

    // Drawn as each pass's camera render begins, with that pass's matrices;
    // the camera itself clears nothing, so the rectangle stays.
    void DrawSuperSizeRectangle(const Camera& camera)
    {
        SuperSizeScene& scene = g_SuperSizeScene;
        scene.device->SetViewport(camera.GetScreenViewportRectInt());
        scene.device->Clear(kGfxClearAll, ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0);
        const Matrix4x4f view = camera.GetWorldToCameraMatrix();
        Matrix4x4f identity;
        identity.SetIdentity();
        SetWorldViewAndProjection(*scene.device, &identity, &view, &camera.GetProjectionMatrix());
        UseVertexProgram(*scene.device, *scene.program, nullptr, *scene.values);

        const VertexChannelsInfo layout = PositionColorLayoutGLES();
        VertexStreamSource stream;
        stream.buffer = scene.vertices;
        stream.stride = sizeof(PositionColorVertexGLES);
        DrawBuffersRange range;
        range.topology = kPrimitiveTriangles;
        range.vertexCount = 6;
        scene.device->DrawBuffers(nullptr, &stream, 1, &range, 1, scene.device->GetVertexDeclaration(layout),
                                  scene.program->Channels());
    }
}

class SuperSizeScreenshotGLESTest : public GLESDeviceTest
{
protected:
    void SetUp() override
    {
        GLESDeviceTest::SetUp();
        SetBufferNameResolverGLES(&TestBufferGLES::Resolve);
        ASSERT_GE(m_Device->GetFramebuffer().GetBackBufferWidth(), kSuperSizeScreenWidth);
        ASSERT_GE(m_Device->GetFramebuffer().GetBackBufferHeight(), kSuperSizeScreenHeight);
        BeginUnculledFrameGLES(*m_Device);
        ASSERT_TRUE(StartEngineClassesOnce());
        ReleaseScreenManager();
        SetScreenManagerCreator([]() -> ScreenManager* { return new SuperSizeScreen(); });
        InitScreenManager();
        ShaderPassContextInitialize();
        RenderCallbacks::Get().beforeCameraRender.Register(&DrawSuperSizeRectangle);
    }
    void TearDown() override
    {
        RenderCallbacks::Get().beforeCameraRender.Unregister(&DrawSuperSizeRectangle);
        ShaderPassContextCleanup();
        ReleaseScreenManager();
        SetScreenManagerCreator(nullptr);
        g_SuperSizeScene = SuperSizeScene();
        SetBufferNameResolverGLES(nullptr);
        GLESDeviceTest::TearDown();
    }
};

TEST_F(SuperSizeScreenshotGLESTest, PassesShiftedByAFractionOfAPixelPlaceEdgesBetweenScreenPixels)
{
    TestProgramGLES program(kVertexColorProgramGLES);
    ASSERT_TRUE(program.program->IsSupported());
    // World (0, 0) is the screen's centre; far outside on the left and bottom.
    const float left = -100.0f, bottom = -100.0f;
    const float right = kSuperSizeEdgeX - kSuperSizeScreenWidth / 2.0f, top = kSuperSizeEdgeY - kSuperSizeScreenHeight / 2.0f;
    const PositionColorVertexGLES vertices[6] = {
        {left, bottom, -1, {255, 255, 255, 255}}, {right, bottom, -1, {255, 255, 255, 255}}, {right, top, -1, {255, 255, 255, 255}},
        {left, bottom, -1, {255, 255, 255, 255}}, {right, top, -1, {255, 255, 255, 255}}, {left, top, -1, {255, 255, 255, 255}},
    };
    TestBufferGLES buffer(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    dynamic_array<uint8_t> values(kMemTempAlloc);
    g_SuperSizeScene.device = m_Device;
    g_SuperSizeScene.program = &program;
    g_SuperSizeScene.vertices = &buffer;
    g_SuperSizeScene.values = &values;

    GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(kSuperSizeScreenHeight / 2.0f);
    // The scene is given in view space: an identity view; the drawing clears to black.
    camera.SetWorldToCameraMatrix(Matrix4x4f::identity);
    camera.SetClearFlags(Camera::kClearNothing);

    TempFolderForTests folder;
    const std::string path = folder.path + "/edge.png";
    const int s = 2;
    const unsigned ticket = QueueScreenshot(path, s);
    UpdateCaptureScreenshot();
    ASSERT_EQ(kScreenshotWritten, ScreenshotStateForTicket(ticket));
    EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
    DestroyObjectHighLevel(&cameraObject);

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(DecodePNGToRGBA32(bytes.data(), bytes.size(), pixels, width, height));
    ASSERT_EQ(kSuperSizeScreenWidth * s, width);
    ASSERT_EQ(kSuperSizeScreenHeight * s, height);
    // Large pixel (X, Y) from the bottom left shows the scene at (X / s, Y / s)
    // screen pixels: white up to X = 20 and Y = 12 (copies would stop at 19 and 11).
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            const bool inside = static_cast<float>(x) / s < kSuperSizeEdgeX && static_cast<float>(y) / s < kSuperSizeEdgeY;
            const uint8_t red = pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            if (red != (inside ? 255 : 0) && wrong++ < 8)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") from the bottom left is " << int(red);
        }
    EXPECT_EQ(0, wrong);
}
