// Text drawn on Mesa's real GL device: a TextMesh rendered by an
// orthographic camera through the font's material, and a pixel-correct
// GUIText drawn as the GUI layer draws it, both in a dynamic font whose
// glyphs FreeType rasterises into the atlas on the device. White text on
// black, so a pixel's red is the glyph's coverage there. Each glyph's quad
// lands where the camera (or the pixel matrix) puts its corners, computed
// here, and every pixel inside it holds what the test's own FreeType
// rendering of that character gives at that texel, within llvmpipe's
// rounding; nothing is drawn outside the quads.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESSceneTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Interfaces/ITextRendering.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/korvi-gamefolder/BuiltinPostLayerShaders.h"

using namespace TextRenderingPrivate;

namespace
{
    const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    const int kFontSize = 16;

    std::vector<uint8_t> ReadWholeFile(const char* path)
    {
        std::vector<uint8_t> bytes;
        if (FILE* file = fopen(path, "rb"))
        {
            fseek(file, 0, SEEK_END);
            bytes.resize(size_t(ftell(file)));
            fseek(file, 0, SEEK_SET);
            if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                bytes.clear();
            fclose(file);
        }
        return bytes;
    }

    // A glyph's quad on the screen, in pixels from the bottom left.
    struct ScreenQuad
    {
        float x0, y0, x1, y1;
    };

    class TextDrawingGLESFreshProcessTest : public GLESSceneTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
            StartScene({});
            if (TextRendering::GetITextRendering() == nullptr)
            {
                InitializeTextRenderingModule();
                m_StartedTextModule = true;
            }
            TextMeshGenerator::Flush();

            m_FontBytes = ReadWholeFile(kFontFile);
            ASSERT_FALSE(m_FontBytes.empty()) << kFontFile;
            ASSERT_EQ(0, FT_Init_FreeType(&m_FreeType));
            ASSERT_EQ(0, FT_New_Memory_Face(m_FreeType, m_FontBytes.data(), FT_Long(m_FontBytes.size()), 0, &m_Face));

            m_Atlas = Keep(NewTexture2D());
            m_Material = Keep(Material::CreateMaterial(*Load(BuiltinTextShaderSource(1).form), 0));
            m_Font = Keep(ProduceForTests<Font>());
            m_Font->SetConvertCase(kDynamicFont);
            dynamic_array<core::string> names(kMemTempAlloc);
            names.push_back("DejaVu Sans Bold");
            m_Font->SetFontNamesDirect(names);
            m_Font->SetFontSize(kFontSize);
            m_Font->SetTexture(PPtr<Texture>(m_Atlas));
            m_Font->SetMaterial(PPtr<Material>(m_Material));
            m_Font->SetFontData(m_FontBytes.data(), m_FontBytes.size());
            m_Font->AwakeFromLoad(kDidLoadFromDisk);
            m_Material->SetTexture(Prismel::FastPropertyName("_MainTex"), m_Atlas);
        }
        void TearDown() override
        {
            TextMeshGenerator::Flush();
            DestroySceneObjects();
            if (m_Face != nullptr)
                FT_Done_Face(m_Face);
            if (m_FreeType != nullptr)
                FT_Done_FreeType(m_FreeType);
            if (m_StartedTextModule)
                CleanupTextRenderingModule();
            StopScene();
        }

        std::vector<uint8_t> ReadFrame()
        {
            std::vector<uint8_t> frame(size_t(m_Width) * m_Height * 4);
            Api().BindFramebuffer(gl::kReadFramebuffer, 0);
            Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
            return frame;
        }
        // Red of the pixel x, y counted from the bottom left.
        int RedAt(const std::vector<uint8_t>& frame, int x, int y) const { return frame[(size_t(y) * m_Width + x) * 4]; }

        // Compares the frame against FreeType's bitmaps of text's characters,
        // one quad per character with ink, in order. Returns the glyphs compared.
        int ExpectGlyphsAtTheirQuads(const std::vector<uint8_t>& frame, const std::u16string& text, const std::vector<ScreenQuad>& quads)
        {
            std::vector<uint8_t> expected(size_t(m_Width) * m_Height, 0);
            std::vector<bool> covered(size_t(m_Width) * m_Height, false);
            size_t quad = 0;
            int compared = 0;
            for (char16_t ch : text)
            {
                FT_Set_Char_Size(m_Face, 0, kFontSize * 64, 72, 72);
                EXPECT_EQ(0, FT_Load_Char(m_Face, ch, FT_LOAD_NO_HINTING | FT_LOAD_RENDER)) << int(ch);
                const FT_Bitmap& bitmap = m_Face->glyph->bitmap;
                if (bitmap.width * bitmap.rows == 0)
                    continue;
                if (quad >= quads.size())
                {
                    ADD_FAILURE() << "no quad for " << int(ch);
                    return compared;
                }
                const ScreenQuad& q = quads[quad++];
                // The quad is the bitmap and its one texel of clear padding
                // round it, one pixel a texel, on whole pixels.
                EXPECT_NEAR(q.x1 - q.x0, float(bitmap.width + 2), 1e-3f) << int(ch);
                EXPECT_NEAR(q.y1 - q.y0, float(bitmap.rows + 2), 1e-3f) << int(ch);
                EXPECT_NEAR(q.x0, std::round(q.x0), 1e-3f) << int(ch);
                EXPECT_NEAR(q.y0, std::round(q.y0), 1e-3f) << int(ch);
                for (int y = int(std::lround(q.y0)); y < int(std::lround(q.y1)); ++y)
                    for (int x = int(std::lround(q.x0)); x < int(std::lround(q.x1)); ++x)
                        if (x >= 0 && y >= 0 && x < m_Width && y < m_Height)
                            covered[size_t(y) * m_Width + x] = true;
                const int left = int(std::lround(q.x0)) + 1, top = int(std::lround(q.y1)) - 1;
                for (unsigned j = 0; j < bitmap.rows; ++j)
                    for (unsigned i = 0; i < bitmap.width; ++i)
                    {
                        const int x = left + int(i), y = top - 1 - int(j);  // bitmap rows run down
                        if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
                        {
                            ADD_FAILURE() << int(ch) << " is off the screen";
                            return compared;
                        }
                        // Neighbouring quads may overlap (a padding texel over
                        // the next glyph's ink): blended over each other.
                        const int a = expected[size_t(y) * m_Width + x], b = bitmap.buffer[j * bitmap.pitch + i];
                        expected[size_t(y) * m_Width + x] = uint8_t(a + b - (a * b + 127) / 255);
                    }
                ++compared;
            }
            EXPECT_EQ(quads.size(), quad) << "every quad is a character's";
            int wrong = 0, outside = 0, inked = 0;
            for (int y = 0; y < m_Height; ++y)
                for (int x = 0; x < m_Width; ++x)
                {
                    const size_t k = size_t(y) * m_Width + x;
                    const int got = RedAt(frame, x, y);
                    if (!covered[k])
                    {
                        outside += got != 0;
                        continue;
                    }
                    inked += expected[k] > 128;
                    if (std::abs(got - int(expected[k])) > 2)
                    {
                        if (wrong < 4)
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got << ", FreeType gives " << int(expected[k]);
                        ++wrong;
                    }
                }
            EXPECT_EQ(0, wrong) << "every pixel of every glyph holds FreeType's coverage";
            EXPECT_EQ(0, outside) << "nothing is drawn outside the glyphs' quads";
            EXPECT_GT(inked, 20 * compared) << "the glyphs have ink";
            return compared;
        }

        // The quads of a mesh of text, four vertices each, through a map of
        // its vertex positions to screen pixels.
        template<class ToScreen>
        static std::vector<ScreenQuad> QuadsOf(Mesh& mesh, ToScreen toScreen)
        {
            std::vector<ScreenQuad> quads;
            std::vector<Vector3f> positions;
            for (auto v = mesh.GetVertexBegin(); v != mesh.GetVertexEnd(); ++v)
                positions.push_back(toScreen(*v));
            for (size_t i = 0; i + 3 < positions.size(); i += 4)
            {
                ScreenQuad q = {1e9f, 1e9f, -1e9f, -1e9f};
                for (size_t k = i; k < i + 4; ++k)
                {
                    q.x0 = std::min(q.x0, positions[k].x);
                    q.y0 = std::min(q.y0, positions[k].y);
                    q.x1 = std::max(q.x1, positions[k].x);
                    q.y1 = std::max(q.y1, positions[k].y);
                }
                if (q.x1 > q.x0 && q.y1 > q.y0)
                    quads.push_back(q);
            }
            return quads;
        }

        std::vector<uint8_t> m_FontBytes;
        FT_Library m_FreeType = nullptr;
        FT_Face m_Face = nullptr;
        Texture2D* m_Atlas = nullptr;
        Material* m_Material = nullptr;
        Font* m_Font = nullptr;
        bool m_StartedTextModule = false;
    };
}

// The camera looks down +z at the text at the origin; its half height is a
// twentieth of the screen's in world units, so one world unit is ten
// pixels and a layout pixel (the font's pixel scale 0.1 at character size
// 1) one screen pixel. The text's left top corner sits on a pixel corner.
TEST_F(TextDrawingGLESFreshProcessTest, ATextMeshShowsEachGlyphsFreeTypeCoverageWhereTheCameraPutsItsQuad)
{
    ASSERT_EQ(0, m_Width % 2);
    ASSERT_EQ(0, m_Height % 2);
    GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
    m_GameObjects.push_back(&cameraObject);
    cameraObject.QueryComponent<Transform>()->SetPosition(Vector3f(0, 0, -10));
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(float(m_Height) / 20.0f);

    GameObject& textObject = CreateGameObject("Text", "Transform", "MeshRenderer", nullptr);
    m_GameObjects.push_back(&textObject);
    textObject.QueryComponent<MeshRenderer>()->SetMaterialCount(1);
    TextMesh& text = *static_cast<TextMesh*>(AddComponent(textObject, "TextMesh"));
    text.SetFont(PPtr<Font>(m_Font));
    text.SetupMeshRenderer();  // as a loaded text mesh sets its renderer up
    text.SetCharacterSize(1.0f);
    text.SetColor(ColorRGBA32(255, 255, 255, 255));
    text.SetText("Korvi");
    MeshRenderer& renderer = *textObject.QueryComponent<MeshRenderer>();
    ASSERT_EQ(m_Material, static_cast<Material*>(renderer.GetMaterial(0))) << "the empty slot takes the font's material";

    Mesh* mesh = text.GetMesh();
    ASSERT_NE(nullptr, mesh);
    ASSERT_NE(mesh->GetVertexBegin(), mesh->GetVertexEnd());
    // The layout's rows start at the font's ascent, a fraction of a pixel:
    // the object moves by that fraction so the glyphs' texels meet whole pixels.
    const Vector3f first = *mesh->GetVertexBegin();
    Vector3f position(-6.0f, 2.0f, 0.0f);
    position.x -= (first.x * 10.0f - std::round(first.x * 10.0f)) / 10.0f;
    position.y -= (first.y * 10.0f - std::round(first.y * 10.0f)) / 10.0f;
    textObject.QueryComponent<Transform>()->SetPosition(position);

    RenderTexture::SetBackbufferActive();
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    GetRenderManager().RenderCameras(0, nullptr);
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());

    const float w = float(m_Width), h = float(m_Height);
    const std::vector<ScreenQuad> quads = QuadsOf(*mesh, [&](const Vector3f& v) {
        // The object's position, then ten pixels a unit from the screen's centre.
        return Vector3f(w * 0.5f + (v.x + position.x) * 10.0f, h * 0.5f + (v.y + position.y) * 10.0f, 0.0f);
    });
    EXPECT_EQ(5, ExpectGlyphsAtTheirQuads(frame, u"Korvi", quads));
}

// A pixel-correct GUIText at a viewport point, drawn as the GUI layer draws
// it into the whole screen: its quads are the generator's layout moved to
// the point's pixel (rounded) with the layout's rows running down.
TEST_F(TextDrawingGLESFreshProcessTest, AGUITextShowsEachGlyphsFreeTypeCoverageAtItsPixelPosition)
{
    GameObject& labelObject = CreateGameObject("Label", "Transform", "GUIText", nullptr);
    m_GameObjects.push_back(&labelObject);
    labelObject.QueryComponent<Transform>()->SetPosition(Vector3f(0.25f, 0.5f, 0.0f));
    GUIText& label = *labelObject.QueryComponent<GUIText>();
    label.SetFont(PPtr<Font>(m_Font));
    label.SetColor(ColorRGBA32(255, 255, 255, 255));
    label.SetText("Text 42");

    RenderTexture::SetBackbufferActive();
    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, m_Width, m_Height));
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    label.RenderGUIElement(Rectf(0, 0, float(m_Width), float(m_Height)));
    m_Device->EndFrame();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());

    Vector2f offset;
    TextMeshGenerator* generator = label.Generate(*m_Font, offset);
    ASSERT_NE(nullptr, generator);
    ASSERT_NE(nullptr, generator->GetMesh());
    // Upper left anchored: the layout hangs from the point, no offset.
    const float px = std::floor(0.25f * float(m_Width) + 0.5f), py = std::floor(0.5f * float(m_Height) + 0.5f);
    const std::vector<ScreenQuad> quads = QuadsOf(*generator->GetMesh(), [&](const Vector3f& v) {
        return Vector3f(px + offset.x + v.x, py + offset.y - v.y, 0.0f);
    });
    EXPECT_EQ(6, ExpectGlyphsAtTheirQuads(frame, u"Text 42", quads));
}
