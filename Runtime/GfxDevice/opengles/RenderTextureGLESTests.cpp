// A render texture on the GLES device (Mesa, both context levels): created,
// made active, cleared and read back into a Texture2D.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    class RenderTextureGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            RenderTextureMap::Initialize();
        }
        void TearDown() override
        {
            for (Object* o : m_Objects)
                DestroySingleObject(o);
            RenderTextureMap::Cleanup();
            GLESDeviceTest::TearDown();
        }
        std::vector<Object*> m_Objects;
    };
}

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
    EXPECT_EQ(RectInt(0, 0, 8, 8), m_Device->GetViewport());
    m_Device->Clear(kGfxClearAll, ColorRGBAf(1.0f, 0.0f, 0.5f, 1.0f), 1.0f, 0);

    Texture2D* read = NewTexture2D();
    m_Objects.push_back(read);
    ASSERT_TRUE(read->InitTexture(8, 8, kTexFormatRGB24, Texture2D::kNoMipmap, 1, -1));
    read->ReadPixels(0, 0, 0, 8, 8, 0, 0, false, false);
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();
    for (int y = 0; y < 8; y += 7)
        for (int x = 0; x < 8; x += 7)
        {
            const ColorRGBAf c = read->GetPixel(0, x, y);
            EXPECT_NEAR(1.0f, c.r, 0.01f);
            EXPECT_NEAR(0.0f, c.g, 0.01f);
            EXPECT_NEAR(0.5f, c.b, 0.01f);
        }
    rt->Release();
    EXPECT_FALSE(rt->IsCreated());
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}
