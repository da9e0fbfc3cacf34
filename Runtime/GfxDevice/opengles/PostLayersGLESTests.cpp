// The post layers on Mesa (both context levels) with the built-in shaders
// the build writer stores: a GUI texture's box on a 640 x 480 frame, read
// back with exact edges and its tinted colour, and halos whose centre pixel
// is the colour computed here from their size and depth.
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESBuiltFileTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/GraphicsSettingsShaderServices.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/korvi-gamefolder/BuiltinPostLayerShaders.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace
{
    // Exact in 8 bits.
    const ColorRGBAf kClearColor(0.2f, 0.4f, 0.6f, 1.0f);

    // Clamps to 0..1 before scaling and rounds to the nearest byte, halves going up. The clear
    // colour's 0.2, 0.4 and 0.6 become 51, 102 and 153, and a tinted product above 1 stops at 255.
    uint8_t ToByte(double c)
    {
        return uint8_t(std::floor(std::min(1.0, std::max(0.0, c)) * 255.0 + 0.5));
    }

    // Fixture that puts a ScriptMapper and a GraphicsSettings holding the post layers' shaders
    // into the manager slots, on top of the GLES device. A test builds its elements, opens a frame
    // with BeginFrame, draws, reads pixels back and then ends the frame.
    class PostLayersGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
            m_Reader.reset(new BuiltFileReaderForTests());
            InitializeAsyncReadManager();
            // The shared pass context may already exist. Only a context made here is cleaned up in
            // TearDown, so the flag must be set before ShaderPassContextInitialize.
            m_MadePassContext = g_SharedPassContext == nullptr;
            if (m_MadePassContext)
                ShaderPassContextInitialize();
            m_Mapper = ProduceForTests<ScriptMapper>();
            m_MapperSlot.reset(new ManagerSlotScope(ManagerContext::kScriptMapper, m_Mapper));
            m_Graphics = ProduceForTests<GraphicsSettings>();
            m_GraphicsSlot.reset(new ManagerSlotScope(ManagerContext::kGraphicsSettings, m_Graphics));
            // The shaders as the built-in resource file holds them, named
            // where the game folder names them.
            for (const BuiltinShaderSource& source : MakeBuiltinShaderSources())
            {
                const std::string name = source.shaderName;
                // Only the GUI texture, halo and flare shaders are loaded; the other built-in
                // sources are skipped.
                if (name != kBuiltinGUITextureShaderName && name != kBuiltinHaloShaderName && name != kBuiltinFlareShaderName)
                    continue;
                Shader* shader = m_Reader->Load(source.form);
                ASSERT_TRUE(shader->IsSupported()) << name;
                m_Mapper->AddShader(*shader);
                // The same shader is registered twice: in the mapper, and in the graphics settings
                // under its built-in name.
                SetBuiltinPostLayerShaderSetting(*m_Graphics, source.shaderName, PPtr<Shader>(shader));
            }
            // Installed once the settings hold their shaders, and taken away in TearDown before
            // the settings object is destroyed.
            InstallGraphicsSettingsShaderServices();
            GUITexture::CleanupClass();
        }
        // Takes things down users first: what draws, then the shader services, the scene objects,
        // the managers and the reader that loaded the shaders. The base TearDown stays last
        // because the steps above belong to its device.
        void TearDown() override
        {
            GUITexture::CleanupClass();
            // m_Halos is a plain member and outlives TearDown, so its material has to be released
            // here, while the shaders and the device still exist.
            m_Halos.ReleaseMaterial();
            SetGraphicsSettingsShaderServices(nullptr);
            for (GameObject* gameObject : m_GameObjects)
                DestroyObjectHighLevel(gameObject, true);
            // The destroyed elements leave their removals queued.
            if (GUILayer::ms_GUIElements != nullptr)
                GUILayer::ms_GUIElements->apply_delayed();
            // The slot scopes end before the managers they were given are destroyed, so no slot is
            // left holding a destroyed object.
            m_GraphicsSlot.reset();
            m_MapperSlot.reset();
            DestroySingleObject(m_Graphics);
            DestroySingleObject(m_Mapper);
            m_Reader.reset();
            if (m_MadePassContext)
                ShaderPassContextCleanup();
            CleanupAsyncReadManager();
            // The declarations the draws made belong to this test's device.
            GetMeshVertexFormatManager().ReleaseAll();
            GLESDeviceTest::TearDown();
        }
        // A width x height texture of one colour, uploaded.
        Texture2D* MakeTexture(int width, int height, const ColorRGBA32& color)
        {
            // Handing the texture to the reader means a test doesn't destroy it itself. The checks
            // are EXPECTs because a gtest ASSERT can't be used in a function that returns a value.
            Texture2D* texture = NewTexture2D();
            m_Reader->Keep(texture);
            EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
            // With nearest filtering and a single colour in every texel, the sampled value is the
            // given colour wherever the box is sampled.
            texture->SetFilterMode(kTexFilterNearest);
            std::vector<ColorRGBA32> pixels(size_t(width) * height, color);
            texture->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
            texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            EXPECT_TRUE(texture->IsTextureUploaded());
            return texture;
        }
        // A frame of width x height pixels from the back buffer's corner, cleared.
        bool BeginFrame(int width, int height)
        {
            // Returns false before a frame is begun, so a caller that stops on false has no
            // EndFrame to make up for.
            if (m_Device->GetFramebuffer().GetBackBufferWidth() < width || m_Device->GetFramebuffer().GetBackBufferHeight() < height)
                return false;
            m_Device->BeginFrame();
            m_Device->SetViewport(RectInt(0, 0, width, height));
            m_Device->Clear(kGfxClearAll, kClearColor, 1.0f, 0);
            return true;
        }
        // RGBA rows from the bottom.
        std::vector<uint8_t> ReadFrame(int width, int height)
        {
            // Four bytes a pixel with no padding between rows: RGBA rows are always a multiple of
            // GL's default pack alignment of 4. Pixel (x, y) therefore starts at (y * width + x) *
            // 4.
            std::vector<uint8_t> pixels(size_t(width) * height * 4);
            Api().BindFramebuffer(gl::kReadFramebuffer, 0);
            Api().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            return pixels;
        }

        std::unique_ptr<BuiltFileReaderForTests> m_Reader;
        bool m_MadePassContext = false;
        ScriptMapper* m_Mapper = nullptr;
        GraphicsSettings* m_Graphics = nullptr;
        std::unique_ptr<ManagerSlotScope> m_MapperSlot, m_GraphicsSlot;
        // Tests add the objects they create here, and TearDown destroys them.
        std::vector<GameObject*> m_GameObjects;
        HaloManager m_Halos;
    };
}

TEST_F(PostLayersGLESTest, AGUITextureFillsItsBoxExactlyInItsTintedColour)
{
    if (HasFatalFailure())
        return;
    const int width = 640, height = 480;
    const ColorRGBA32 texel(200, 100, 60, 255);
    Texture2D* texture = MakeTexture(64, 64, texel);
    GameObject& gameObject = CreateGameObject("Element", "Transform", "GUITexture", nullptr);
    m_GameObjects.push_back(&gameObject);
    Transform& transform = gameObject.GetComponentTransform();
    // Position is a fraction of the frame, so 0.5 is pixel (320, 240). The zero scale adds no
    // size, which leaves the box to the pixel inset alone: 320 - 32 = 288 to 352 across and 240 -
    // 32 = 208 to 272 up.
    transform.SetPosition(Vector3f(0.5f, 0.5f, 0.0f));
    transform.SetLocalScale(Vector3f(0.0f, 0.0f, 1.0f));
    GUITexture& element = *gameObject.QueryComponent<GUITexture>();
    element.SetTexture(texture);
    element.SetPixelInset(Rectf(-32, -32, 64, 64));
    element.SetColor(ColorRGBAf(0.5f, 0.25f, 0.75f, 0.5f));
    ASSERT_TRUE(BeginFrame(width, height)) << "the back buffer is smaller than the frame";
    element.RenderGUIElement(Rectf(0, 0, float(width), float(height)));
    const std::vector<uint8_t> frame = ReadFrame(width, height);
    m_Device->EndFrame();
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));

    // The shader doubles the vertex colour (bytes of the element's colour);
    // an alpha of 0.5 doubled covers what is behind.
    const ColorRGBA32 tint(element.GetColor());
    const uint8_t texels[3] = { texel.r, texel.g, texel.b }, tints[3] = { tint.r, tint.g, tint.b };
    uint8_t inside[3], outside[3];
    for (int c = 0; c < 3; c++)
    {
        // For example, a texel of 200 with a tint byte of 128 gives 200 * 128 * 2 / 255 = 200.8,
        // so 201.
        inside[c] = ToByte(texels[c] / 255.0 * tints[c] / 255.0 * 2.0);
        outside[c] = ToByte((&kClearColor.r)[c]);
    }
    int wrong = 0;
    std::string first;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            // The upper bounds are exclusive, which makes the box exactly 64 pixels each way; a
            // box shifted or grown by one pixel fails.
            const bool in = x >= 288 && x < 352 && y >= 208 && y < 272;
            const uint8_t* pixel = &frame[(size_t(y) * width + x) * 4];
            bool same = true;
            // Inside, one step of rounding is allowed for the shader's arithmetic. Outside, the
            // clear colour must match exactly.
            for (int c = 0; c < 3; c++)
                same &= in ? std::abs(int(pixel[c]) - int(inside[c])) <= 1 : pixel[c] == outside[c];
            // The count goes up only for a wrong pixel, and the text is built for the first one
            // alone, so a badly wrong frame still gives a short message.
            if (!same && wrong++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + (in ? " (in the box): " : " (outside): ") + std::to_string(pixel[0]) + "," +
                        std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
        }
    EXPECT_EQ(0, wrong) << "first wrong pixel " << first << "; the box should be " << int(inside[0]) << "," << int(inside[1]) << ","
                        << int(inside[2]);
}

TEST_F(PostLayersGLESTest, AHalosCentrePixelIsItsColourDimmedByItsNearness)
{
    if (HasFatalFailure())
        return;
    struct Case
    {
        const char* what;
        ColorRGBA32 color;
        // The depth is a z coordinate: with the identity view the camera looks down negative z, so
        // -7.5 is 7.5 units in front.
        float size, depth;
        // The share of the colour f/256 at that depth (256: all of it).
        int share;
        // The disc leaves the frame's corner as it was.
        bool cornerClear;
    };
    // Nearness is measured in halo sizes: 10 / 2 = 5 and 20 / 1 = 20 give the full share, 7.5 / 5
    // = 1.5 gives 129. In that middle case the frame's half width is 7.5 * tan(30°), about 4.3,
    // less than the size of 5, so its corner isn't checked.
    const Case cases[] = {
        { "two sizes or more in front: the whole colour", ColorRGBA32(200, 150, 100, 255), 2.0f, -10.0f, 256, true },
        { "one and a half sizes in front: f = 129", ColorRGBA32(200, 150, 100, 255), 5.0f, -7.5f, 129, false },
        { "a grey one further on", ColorRGBA32(128, 128, 128, 255), 1.0f, -20.0f, 256, true },
    };
    // The frame is square to match the projection's aspect of 1.
    const int side = 256;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case adds its own halo and deletes it after reading, so the next case draws one
        // halo alone.
        const int handle = m_Halos.AddHalo();
        m_Halos.UpdateHalo(handle, Vector3f(0.0f, 0.0f, c.depth), c.color, c.size, 1, nullptr);
        ASSERT_TRUE(BeginFrame(side, side));
        Matrix4x4f projection;
        projection.SetPerspective(60.0f, 1.0f, 0.3f, 100.0f);
        m_Device->SetProjectionMatrix(projection);
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Halos.RenderHalos(nullptr, *g_SharedPassContext, Matrix4x4f::identity);
        uint8_t centre[4], corner[4];
        ReadPixel(side / 2, side / 2, centre);
        ReadPixel(0, 0, corner);
        m_Device->EndFrame();
        m_Halos.DeleteHalo(handle, nullptr);
        // Added to the clear colour: the disc is its full colour at the centre.
        const uint8_t color[3] = { c.color.r, c.color.g, c.color.b };
        for (int channel = 0; channel < 3; channel++)
        {
            // In the middle case red is 51 + ((200 * 129) >> 8) = 51 + 100 = 151. The cap matters
            // for the grey halo's blue, where 153 + 128 = 281 becomes 255.
            const int expected = std::min(255, ToByte((&kClearColor.r)[channel]) + ((color[channel] * c.share) >> 8));
            EXPECT_NEAR(expected, int(centre[channel]), 1) << "channel " << channel;
            if (c.cornerClear)
            {
                EXPECT_EQ(ToByte((&kClearColor.r)[channel]), corner[channel]) << "channel " << channel << " outside the disc";
            }
        }
    }
    // GL holds an error until it is read, so one check after the loop covers the draws of every
    // case.
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}
