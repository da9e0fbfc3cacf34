// Canvas drawing on Mesa's real GL device, through the player loop's canvas
// update and overlay slot, with the "UI/Default" shader the built-in
// resource file holds (the canvas's default material finds it by name): an
// overlay canvas with an opaque red image, then a nested canvas under a
// CanvasGroup of alpha 0.5 holding a green image over the red one's right
// half, then an opaque blue image over the green one's right end. The
// frame read back matches a reference raster of the three rectangles
// computed here, blended in hierarchy order, so the nested canvas draws
// between its parent's two batches, at the group's alpha, where the
// canvas's rect transform puts it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#include "Runtime/GfxDevice/opengles/GLESSceneTestSupport.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasClassesTestSupport.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/UIMaterials.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/ImageCheck.h"
#include "Tools/korvi-gamefolder/BuiltinUIShaders.h"

using namespace UI;

namespace
{
    // Exact in 8 bits.
    const ColorRGBAf kClear(0.2F, 0.4F, 0.6F, 1.0F);
    // llvmpipe's blending rounds differently from the reference's by a step or two.
    const int kTolerance = 3;

    struct ImageRow
    {
        const char* name;
        Rectf rect; // canvas units from the canvas's centre, y up
        ColorRGBA32 color;
        bool nested;
    };
    const ImageRow kImages[] = {
        {"red", Rectf(-30, -20, 40, 40), ColorRGBA32(255, 0, 0, 255), false},
        {"green", Rectf(-10, -10, 40, 20), ColorRGBA32(0, 255, 0, 255), true},
        {"blue", Rectf(20, -30, 20, 60), ColorRGBA32(0, 0, 255, 255), false},
    };
    // The group's alpha as the geometry job stores it in the vertex colour.
    const uint8_t kGroupAlphaByte = 128;

    class CanvasDrawingGLESTest : public GLESSceneTest
    {
    protected:
        void SetUp() override
        {
            StartObjectSystemForTests();
            GLESDeviceTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
            StartScene({kBuiltinUIDefaultShaderName});
            m_Classes.reset(new CanvasClassesForTests());
        }
        void TearDown() override
        {
            DestroySceneObjects();
            // The shared material goes with this test's shader: later tests make their own.
            DestroySingleObject(GetDefaultUIMaterial());
            for (Mesh* mesh : m_Meshes)
                DestroySingleObject(mesh);
            m_Classes.reset();
            StopScene();
        }

        // A game object with a rect transform centred on its parent's pivot.
        GameObject& Node(const char* name, GameObject* parent, const char* c1 = nullptr, const char* c2 = nullptr)
        {
            GameObject& gameObject = CreateGameObject(name, "RectTransform", c1, c2, nullptr);
            if (parent != nullptr)
            {
                RectTransform& rect = *gameObject.QueryComponent<RectTransform>();
                rect.SetParent(&parent->GetComponentTransform());
                rect.SetAnchorMin(Vector2f(0.5F, 0.5F));
                rect.SetAnchorMax(Vector2f(0.5F, 0.5F));
                rect.SetAnchoredPosition(Vector2f(0, 0));
            }
            else
                m_GameObjects.push_back(&gameObject);
            return gameObject;
        }
        // A white quad over rect in the renderer's space.
        Mesh* Quad(const Rectf& r)
        {
            Mesh* mesh = NewMesh();
            m_Meshes.push_back(mesh);
            const Vector3f corners[4] = {Vector3f(r.x, r.y, 0), Vector3f(r.x, r.GetYMax(), 0), Vector3f(r.GetXMax(), r.GetYMax(), 0),
                                         Vector3f(r.GetXMax(), r.y, 0)};
            const ColorRGBA32 white[4] = {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255),
                                          ColorRGBA32(255, 255, 255, 255)};
            const Vector2f uv[4] = {Vector2f(0, 0), Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0)};
            mesh->SetVertices(corners, 4);
            mesh->SetColors(white, 4);
            mesh->SetUv(0, uv, 4);
            const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
            mesh->SetIndicesComplex(indices, 6, 0, kPrimitiveTriangles, kIndicesSource16Bit);
            return mesh;
        }

        std::unique_ptr<CanvasClassesForTests> m_Classes;
        std::vector<Mesh*> m_Meshes;
    };

    uint8_t Blend(uint8_t source, uint8_t destination, uint8_t alpha)
    {
        const float a = alpha / 255.0F;
        return uint8_t(std::min(255.0F, source * a + destination * (1 - a) + 0.5F));
    }
}

TEST_F(CanvasDrawingGLESTest, AnOverlayWithANestedHalfAlphaCanvasMatchesItsReferenceRaster)
{
    ASSERT_GE(m_Width, 100);
    ASSERT_GE(m_Height, 80);
    ASSERT_EQ(m_Width % 2, 0) << "rectangle edges fall between pixel centres";
    ASSERT_EQ(m_Height % 2, 0);
    Material* material = GetDefaultUIMaterial();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->GetShader()->GetName(), std::string(kBuiltinUIDefaultShaderName)) << "found through the script mapper";

    GameObject& root = Node("overlay", nullptr, "Canvas");
    Canvas& canvas = *root.QueryComponent<Canvas>();
    canvas.SetRenderMode(Canvas::kScreenSpaceOverlay);
    GameObject* nested = nullptr;
    for (const ImageRow& image : kImages)
    {
        GameObject* parent = &root;
        if (image.nested)
        {
            if (nested == nullptr)
            {
                nested = &Node("nested", &root, "Canvas", "CanvasGroup");
                nested->QueryComponent<CanvasGroup>()->SetAlpha(0.5F);
            }
            parent = nested;
        }
        CanvasRenderer& renderer = *Node(image.name, parent, "CanvasRenderer").QueryComponent<CanvasRenderer>();
        renderer.SetMesh(Quad(image.rect));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        renderer.SetTexture(builtintex::GetWhiteTexture());
        renderer.SetColor(ColorRGBAf(image.color.r / 255.0F, image.color.g / 255.0F, image.color.b / 255.0F, 1));
    }

    GfxDevice& device = GetGfxDevice();
    device.SetViewport(RectInt(0, 0, m_Width, m_Height));
    device.Clear(kGfxClearAll, kClear, 1.0F, 0);
    PlayerUpdateCanvases();
    PlayerRenderCanvasOverlays(0);
    ASSERT_EQ(canvas.GetBatches().batches.size(), 3u) << "red, the nested canvas, blue";

    std::vector<uint8_t> frame(size_t(m_Width) * m_Height * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());

    reference::Frame expected;
    expected.width = m_Width;
    expected.height = m_Height;
    expected.rgba.assign(frame.size(), 255);
    expected.covered.assign(size_t(m_Width) * m_Height, 0);
    expected.nearEdge.assign(size_t(m_Width) * m_Height, 0);
    ImageCheckResult result;
    result.width = m_Width;
    result.height = m_Height;
    result.sizeMatches = true;
    result.beyond.assign(size_t(m_Width) * m_Height, 0);
    for (int y = 0; y < m_Height; y++)
        for (int x = 0; x < m_Width; x++)
        {
            const size_t p = size_t(y) * m_Width + x;
            uint8_t* e = &expected.rgba[p * 4];
            e[0] = uint8_t(kClear.r * 255 + 0.5F);
            e[1] = uint8_t(kClear.g * 255 + 0.5F);
            e[2] = uint8_t(kClear.b * 255 + 0.5F);
            // The pixel's centre in canvas units: the overlay's origin is the screen's centre.
            const Vector2f centre(x + 0.5F - m_Width / 2, y + 0.5F - m_Height / 2);
            for (const ImageRow& image : kImages)
            {
                if (centre.x < image.rect.x || centre.x >= image.rect.GetXMax() || centre.y < image.rect.y || centre.y >= image.rect.GetYMax())
                    continue;
                const uint8_t alpha = image.nested ? kGroupAlphaByte : 255;
                e[0] = Blend(image.color.r, e[0], alpha);
                e[1] = Blend(image.color.g, e[1], alpha);
                e[2] = Blend(image.color.b, e[2], alpha);
                expected.covered[p] = 1;
            }
            const int difference = LargestChannelDifference(&frame[p * 4], e);
            result.largestDifference = std::max(result.largestDifference, difference);
            if (difference > kTolerance)
            {
                result.beyond[p] = 1;
                result.beyondTolerance++;
            }
        }
    EXPECT_EQ(result.beyondTolerance, 0) << "largest difference " << result.largestDifference << "; "
                                         << WriteImageCheckFailureImages(frame, expected, result, "CanvasDrawingGLES");
}
