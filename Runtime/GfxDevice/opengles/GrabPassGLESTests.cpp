// A grab pass on Mesa: applied for the current camera, it copies what the
// back buffer shows at that moment into its pooled texture, so drawing over
// the screen afterwards leaves the grabbed picture as it was.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/GrabPasses.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // Back-buffer size in pixels, refilled by each SetUp. The test takes it as the expected size
    // of the grabbed texture and as the area to read back.
    int s_GrabScreenWidth = 0, s_GrabScreenHeight = 0;

    // Builds what a grab pass needs around a GLES device: a render buffer pool, a screen of
    // back-buffer size, the shared pass context and a current camera. TearDown undoes these with
    // the device last, since the other cleanups come before the base class lets go of it.
    class GrabPassGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            // An ASSERT in the base SetUp only returns from that function, so its failure is
            // checked here before m_Device is used.
            ASSERT_FALSE(HasFatalFailure());
            RenderTextureMap::Initialize();
            // Remembers whether the pool was missing, so that TearDown cleans up only a pool this
            // fixture made.
            m_OwnPool = GetRenderBufferManagerPtr() == nullptr;
            if (m_OwnPool)
                InitRenderBufferManager();
            s_GrabScreenWidth = m_Device->GetFramebuffer().GetBackBufferWidth();
            s_GrabScreenHeight = m_Device->GetFramebuffer().GetBackBufferHeight();
            UseFixedSizeScreenForTests(s_GrabScreenWidth, s_GrabScreenHeight);
            ShaderPassContextInitialize();
            m_CameraObject = &CreateGameObject("Camera", "Transform", "Camera", nullptr);
            // The grab is applied for the current camera, so one has to be set before ApplyPass.
            GetRenderManager().SetCurrentCamera(m_CameraObject->QueryComponent<Camera>());
        }
        void TearDown() override
        {
            // Grab state goes first and the back buffer becomes active again, so neither still
            // refers to a pooled texture when the pool is cleaned up below.
            Prismel::ClearGrabPassFrameState();
            RenderTexture::SetBackbufferActive();
            // Cleared before the camera's object is destroyed, otherwise the render manager would
            // keep a pointer to a dead camera.
            GetRenderManager().SetCurrentCamera(nullptr);
            // Still null when SetUp stopped early, because gtest runs TearDown even then.
            if (m_CameraObject != nullptr)
                DestroyObjectHighLevel(m_CameraObject);
            for (Object* o : m_Objects)
                DestroySingleObject(o);
            if (m_OwnPool)
                CleanupRenderBufferManager();
            ShaderPassContextCleanup();
            RestoreScreenManagerForTests();
            RenderTextureMap::Cleanup();
            GLESDeviceTest::TearDown();
        }

        bool m_OwnPool = false;
        GameObject* m_CameraObject = nullptr;
        // Objects made by the test body. TearDown destroys them, so an ASSERT that leaves the test
        // early does not leak them.
        std::vector<Object*> m_Objects;
    };
}

TEST_F(GrabPassGLESTest, AGrabPassCopiesWhatWasDrawnBeforeIt)
{
    Shader* shader = MakeShaderObject<Shader>();
    m_Objects.push_back(shader);
    ASSERT_TRUE(shader->SetScript(core::string("Shader \"Test/Grab\" { SubShader { GrabPass { } } }")));
    // The script has one subshader with one pass, so the grab is pass 0. It gives no texture name,
    // which is why the result is looked up below as the unnamed texture.
    Prismel::Pass* grab = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
    ASSERT_EQ(grab->GetPassType(), Prismel::Pass::kPassGrab);

    BeginUnculledFrameGLES(*m_Device);
    // A blue of 0.5 falls between two 8-bit steps (127.5 of 255). Stored as 127 or 128 it reads
    // back as about 0.498 or 0.502, inside the 0.01 tolerance used below.
    m_Device->Clear(kGfxClearAll, ColorRGBAf(1.0f, 0.0f, 0.5f, 1.0f), 1.0f, 0);
    grab->ApplyPass(0, nullptr, *g_SharedPassContext, shader, 0, nullptr, nullptr);
    // Drawn over after the grab: the texture keeps the earlier picture.
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);

    RenderTexture* grabbed = Prismel::GrabPasses::GetUnnamedTexture();
    ASSERT_NE(grabbed, nullptr);
    ASSERT_EQ(grabbed->GetWidth(), s_GrabScreenWidth);
    ASSERT_EQ(grabbed->GetHeight(), s_GrabScreenHeight);
    // ReadPixels reads the active render target, so without this it would return the green back
    // buffer instead of the grab.
    ASSERT_TRUE(RenderTexture::SetActive(grabbed));
    Texture2D* read = NewTexture2D();
    m_Objects.push_back(read);
    ASSERT_TRUE(read->InitTexture(s_GrabScreenWidth, s_GrabScreenHeight, kTexFormatRGB24, Texture2D::kNoMipmap, 1, -1));
    read->ReadPixels(0, 0, 0, s_GrabScreenWidth, s_GrabScreenHeight, 0, 0, false, false);
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();
    int wrong = 0;
    for (int y = 0; y < s_GrabScreenHeight; y++)
        for (int x = 0; x < s_GrabScreenWidth; x++)
        {
            const ColorRGBAf c = read->GetPixel(0, x, y);
            // The right side of && runs only for a wrong pixel, so wrong counts them all while
            // only the first four (counts 0 to 3) are printed.
            if ((std::abs(c.r - 1.0f) > 0.01f || std::abs(c.g) > 0.01f || std::abs(c.b - 0.5f) > 0.01f) && wrong++ < 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << c.r << ", " << c.g << ", " << c.b;
        }
    EXPECT_EQ(wrong, 0);
    const ShaderPropertySheet& published = g_SharedPassContext->properties;
    // A negative offset means the sheet lacks the property, so it is checked before GetTextureAt
    // uses it.
    const int offset = published.FindPropertyOffset(Prismel::FastPropertyName("_GrabTexture"), ShaderPropertySheet::kPropertyTexture);
    ASSERT_GE(offset, 0);
    EXPECT_EQ(published.GetTextureAt(offset).texEnv.textureID, grabbed->GetTextureID());
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}
