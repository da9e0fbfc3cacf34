// Temporary render textures on the GLES device (Mesa, both context levels):
// a pooled buffer is a working render target, keeps what was drawn into it
// across a release and plain reuse, and its GL objects go with the collection.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    class RenderBufferManagerGLESTest : public GLESDeviceTest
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
            m_Pool.Cleanup();
            for (Object* o : m_Objects)
                DestroySingleObject(o);
            RenderTextureMap::Cleanup();
            GLESDeviceTest::TearDown();
        }
        // Pixel (x, y) of the active render target, through a Texture2D read-back.
        ColorRGBAf ReadActive(int size, int x, int y)
        {
            Texture2D* read = NewTexture2D();
            m_Objects.push_back(read);
            EXPECT_TRUE(read->InitTexture(size, size, kTexFormatRGB24, Texture2D::kNoMipmap, 1, -1));
            read->ReadPixels(0, 0, 0, size, size, 0, 0, false, false);
            return read->GetPixel(0, x, y);
        }

        RenderBufferManager m_Pool;
        std::vector<Object*> m_Objects;
    };
}

TEST_F(RenderBufferManagerGLESTest, PooledBufferKeepsItsContentsAcrossReuseAndIsFreedByCollection)
{
    const int liveBefore = GetLiveRenderTextureCount();
    RenderTexture* rt = m_Pool.GetTempBuffer(8, 8, RenderTexture::kDepth24, 0, 0, kRTReadWriteDefault, 0, 1);
    ASSERT_NE(nullptr, rt);
    ASSERT_TRUE(rt->IsCreated());
    m_Device->BeginFrame();
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0.0f, 1.0f, 0.25f, 1.0f), 1.0f, 0);
    RenderTexture::SetBackbufferActive();
    m_Pool.ReleaseTempBuffer(rt);

    ASSERT_EQ(rt, m_Pool.GetTempBuffer(8, 8, RenderTexture::kDepth24, 0, 0, kRTReadWriteDefault, 0, 1));
    ASSERT_TRUE(RenderTexture::SetActive(rt));
    const ColorRGBAf c = ReadActive(8, 3, 5);
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();
    EXPECT_NEAR(0.0f, c.r, 0.01f);
    EXPECT_NEAR(1.0f, c.g, 0.01f);
    EXPECT_NEAR(0.25f, c.b, 0.01f);

    m_Pool.ReleaseTempBuffer(rt);
    m_Pool.GarbageCollect(0);
    EXPECT_EQ(liveBefore, GetLiveRenderTextureCount());
    EXPECT_TRUE(m_Pool.GetFreeBuffers().empty());
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}
