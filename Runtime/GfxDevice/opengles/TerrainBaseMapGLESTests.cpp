// A terrain's base map on Mesa (both context levels): blended on the CPU from
// a grass and a rock layer whose alphamap gives the west half to grass and
// the east half to rock, registered and uploaded by the splat database, its
// level 0 on the device byte for byte, and seen at distance (the 64-texel map
// drawn into 4 x 4 pixels with trilinear filtering) it still shows grass in
// the west and rock in the east, each as the weighted layer colour computed
// here.
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESObjectsTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    const ColorRGBA32 kGrass(70, 160, 40, 255);
    const ColorRGBA32 kRock(150, 120, 100, 255);

    class TerrainBaseMapGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
        }
        void TearDown() override
        {
            for (Object* object : m_Objects)
                DestroySingleObject(object);
            GLESDeviceTest::TearDown();
        }
        template<class T>
        T* Make()
        {
            T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            object->Reset();
            m_Objects.insert(m_Objects.begin(), object);
            return object;
        }
        Texture2D* Solid(int side, int format, const std::function<ColorRGBA32(int)>& columnColour)
        {
            Texture2D* texture = Make<Texture2D>();
            EXPECT_TRUE(texture->InitTexture(side, side, format, 0));
            texture->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceLinear);
            std::vector<ColorRGBA32> pixels(size_t(side) * size_t(side));
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = columnColour(int(i % size_t(side)));
            texture->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
            return texture;
        }
        std::vector<Object*> m_Objects;
    };

    // Each channel times the full weight, shifted down as the blend does.
    uint8_t Weighted(uint8_t channel) { return uint8_t((channel * 255) >> 8); }
}

TEST_F(TerrainBaseMapGLESTest, TheBaseMapIsOnTheDeviceAndShowsEachHalfsLayerAtDistance)
{
    TerrainData* data = Make<TerrainData>();
    data->GetHeightmap().SetResolution(33);
    data->GetHeightmap().SetSize(Vector3f(100.0f, 10.0f, 100.0f));
    SplatDatabase& splats = data->GetSplatDatabase();
    splats.Init(16, 64);
    Texture2D* grass = Solid(4, kTexFormatRGBA32, [](int) { return kGrass; });
    Texture2D* rock = Solid(4, kTexFormatRGBA32, [](int) { return kRock; });
    Texture2D* alphamap = Solid(16, kTexFormatARGB32, [](int x) { return x < 8 ? ColorRGBA32(255, 0, 0, 0) : ColorRGBA32(0, 255, 0, 0); });
    std::vector<SplatPrototype> layers(2);
    layers[0].texture = PPtr<Texture2D>(grass);
    layers[1].texture = PPtr<Texture2D>(rock);
    layers[0].tileSize = layers[1].tileSize = Vector2f(100.0f, 100.0f);
    splats.SetAlphaTextures({ PPtr<Texture2D>(alphamap) });
    splats.SetSplatPrototypes(layers);
    Texture2D* base = splats.GetBasemap();
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(base->IsTextureUploaded());

    std::vector<uint8_t> cpu(64 * 64 * 4);
    ASSERT_TRUE(base->GetPixels32(0, reinterpret_cast<ColorRGBA32*>(cpu.data()), 64 * 64));
    EXPECT_EQ(cpu, ReadTextureRGBA(Api(), GLTextureOf(base->GetTextureID()), 64, 64)) << "level 0 on the device as blended";

    base->SetFilterMode(kTexFilterTrilinear);
    base->ApplySettings();
    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, 4, 4));
    m_Device->GetFramebuffer().Prepare();
    gles::BlitFramebuffer(m_Device->GetFramebuffer().BlitQuad(), *m_Device, base->GetTextureID());
    std::vector<uint8_t> drawn(4 * 4 * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    m_Device->EndFrame();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const ColorRGBA32& layer = x < 2 ? kGrass : kRock;
            const uint8_t expected[3] = { Weighted(layer.r), Weighted(layer.g), Weighted(layer.b) };
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int(drawn[size_t(y * 4 + x) * 4 + size_t(c)]), int(expected[c]), 1) << "pixel (" << x << ", " << y << ") channel " << c;
        }
}
