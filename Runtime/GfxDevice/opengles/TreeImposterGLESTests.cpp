// A tree's imposter rendered on Mesa into "Tree Imposter Texture" and read
// back: a one-colour box tree seen from the side fills the middle of its
// strip, as wide as an orthographic projection of its box says (worked out
// here from the box and the strip, not from the engine's camera), and the
// imposter camera's background shows on both sides of it.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/opengles/GLESSceneTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace tree_imposter_gles_tests
{
// Both stages share one source, and the VERTEX and FRAGMENT defines select the half to compile.
// The fragment stage writes alpha 1 whatever _Color holds, so a covered pixel differs from the
// background, whose alpha is 0, in alpha as well as in colour.
const char* const kColorProgram =
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "uniform lowp vec4 _Color;\n"
    "void main() { gl_FragData[0] = vec4(_Color.rgb, 1.0); }\n"
    "#endif\n";

// Builds a stored shader with one pass around kColorProgram. The tail goes after the SubShader
// block, which is where a Dependency line belongs, and may be empty. Cull Off makes the result
// independent of the triangles' winding.
ShaderStoredForm ColorShader(const char* name, const std::string& tail)
{
    return MakeShaderStoredForm(name,
                                std::string("Shader \"") + name + "\" { Properties { _Color (\"Color\", Color) = (1,1,1,1) } SubShader { Pass { Cull Off " +
                                    PassProgramsText(0) + " } } " + tail + " }\n",
                                { MakeGLSLProgramRecord(kColorProgram) });
}

// Holds what one imposter test needs: the bark shader, the terrain data whose tree database is
// under test, and two sets of objects that TearDown destroys.
class TreeImposterGLESTest : public GLESSceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        GLESDeviceTest::SetUp();
        // An ASSERT in the base SetUp only returns from that function, so its failure has to be
        // checked here before the scene is started on a device that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        StartScene({});
        // The bark shader names this one as its BillboardShader dependency, so this one is
        // registered first.
        m_Mapper->AddShader(*Load(ColorShader("Test/TreeImposter", "")));
        tree = Load(ColorShader("Test/TreeBark", "Dependency \"BillboardShader\" = \"Test/TreeImposter\""));
        m_Mapper->AddShader(*tree);
    }
    void TearDown() override
    {
        // The pointer is still null when a test stops before making its terrain data. The database
        // is cleaned up while the terrain data and the prefab it refers to still exist, and the
        // scene and its device go last.
        if (data != nullptr)
            data->GetTreeDatabase().MainThreadCleanup();
        m_Objects.DestroyAll();
        for (Object* object : m_Owned)
            DestroySingleObject(object);
        DestroySceneObjects();
        StopScene();
    }

    Shader* tree = nullptr;
    // Set by the test body and owned by m_Objects, so TearDown must not use it after DestroyAll.
    TerrainData* data = nullptr;
    TerrainTestObjects m_Objects;
    // Objects created directly, not through m_Objects, are listed here as soon as they exist, so
    // that a failed assertion later on does not leak them.
    std::vector<Object*> m_Owned;
};

TEST_F(TreeImposterGLESTest, AOneColourTreeFillsTheMiddleOfItsStripAndTheBackgroundShowsBeside)
{
    // A box 1 wide (x), 2 deep (z) and 4 high: billboard width 1.9 × 1, height 4.
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    m_Owned.push_back(mesh);
    std::vector<Vector3f> vertices;
    // The bits of i choose the corner: bit 0 picks x, bit 1 picks y and bit 2 picks z. For i = 5
    // that gives (0.5, 0, 1).
    for (int i = 0; i < 8; ++i)
        vertices.push_back(Vector3f(i & 1 ? 0.5f : -0.5f, i & 2 ? 4.0f : 0.0f, i & 4 ? 1.0f : -1.0f));
    const uint16_t faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh->SetVertices(vertices.data(), vertices.size());
    mesh->SetIndices(faces, 36, 0, kPrimitiveTriangles, true);
    Material* material = Material::CreateMaterial(*tree, 0);
    m_Owned.push_back(material);
    // The three channels differ, so a swapped channel order in the read-back would fail the
    // comparison.
    const ColorRGBAf bark(0.8f, 0.4f, 0.1f, 1.0f);
    material->SetColor(Prismel::FastPropertyName("_Color"), bark);
    GameObject& prefab = m_Objects.MakeGameObject("Box tree", Vector3f::zero, "MeshFilter", "MeshRenderer");
    prefab.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
    // The slot count is raised first, so that slot 0 exists when the material is assigned to it.
    prefab.QueryComponent<MeshRenderer>()->SetMaterialCount(1);
    prefab.QueryComponent<MeshRenderer>()->SetMaterial(PPtr<Material>(material), 0);
    data = &m_Objects.MakeTerrainData(33, Vector3f(100, 10, 100));
    TreePrototype prototype;
    prototype.prefab = PPtr<GameObject>(&prefab);
    data->GetTreeDatabase().SetTreePrototypes({prototype});
    const TreeDatabase::Prototype& p = data->GetTreeDatabase().GetPrototypes().at(0);
    // The probe positions below rest on this prototype's billboard size, so a wrong kind or width
    // stops the test here and does not show up as puzzling colour errors.
    ASSERT_EQ(p.kind, TreeDatabase::kTreeKindLegacyMesh);
    ASSERT_FLOAT_EQ(p.billboardWidth, 1.9f);

    ImposterRenderTexture imposter(data->GetTreeDatabase());
    ASSERT_TRUE(imposter.m_Supported);
    GameObject& viewer = m_Objects.MakeGameObject("Viewer", Vector3f(0, 2, -20), "Camera");
    m_Device->BeginFrame();
    imposter.UpdateImposters(*viewer.QueryComponent<Camera>());
    RenderTexture* target = imposter.GetTargetTexture();
    ASSERT_TRUE(target->IsCreated());
    const int width = target->GetWidth(), height = target->GetHeight();
    ASSERT_EQ(height, 256);
    // ReadPixels reads from the active render target, so the imposter texture is made active
    // before it, and the back buffer is put back before the frame ends.
    ASSERT_TRUE(RenderTexture::SetActive(target));
    Texture2D* read = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Owned.push_back(read);
    ASSERT_TRUE(read->InitTexture(width, height, kTexFormatARGB32, Texture2D::kNoMipmap, 1, -1));
    read->ReadPixels(0, 0, 0, width, height, 0, 0, false, false);
    RenderTexture::SetBackbufferActive();
    m_Device->EndFrame();

    // The strip, and in it the box: its 1 of the view's 4 × aspect world
    // units across (the view is 4 high, the box's height), centred.
    const Rectf& area = imposter.m_Areas[0];
    // The area is stored as fractions of the texture, so it is scaled by the width to get pixels.
    const float left = area.x * float(width), strip = area.width * float(width);
    const float viewWidth = 4.0f * p.getBillboardAspect();
    // The strip shows viewWidth world units and the box is 1 of them wide, so half the box is half
    // the strip divided by viewWidth. A strip of 64 pixels showing 2 units would give 16 pixels.
    const float centre = left + strip * 0.5f, halfBox = strip * 0.5f / viewWidth;
    struct Probe { float x; bool tree; };
    // The tree probes stay within 80% of the half width to keep clear of the edge pixels. The
    // background probes sit 5% inside the strip's borders, so they do not read outside it.
    const Probe probes[] = {{centre, true}, {centre - halfBox * 0.8f, true}, {centre + halfBox * 0.8f, true},
                            {left + strip * 0.05f, false}, {left + strip * 0.95f, false}};
    // The rows lie at 1/8, 1/2 and 7/8 of the 256 asserted above. The box is as high as the view,
    // so each row must cross it.
    for (int row : {32, 128, 224})
        for (const Probe& probe : probes)
        {
            const ColorRGBAf c = read->GetPixel(0, int(probe.x), row);
            const ColorRGBAf expected = probe.tree ? bark : ColorRGBAf(0.2f, 0.2f, 0.2f, 0.0f);
            // A tolerance of 0.02 is about five steps of an 8-bit channel, enough to absorb
            // rounding.
            EXPECT_NEAR(c.r, expected.r, 0.02f) << "x " << probe.x << " row " << row;
            EXPECT_NEAR(c.g, expected.g, 0.02f) << "x " << probe.x << " row " << row;
            EXPECT_NEAR(c.b, expected.b, 0.02f) << "x " << probe.x << " row " << row;
            EXPECT_NEAR(c.a, expected.a, 0.02f) << "x " << probe.x << " row " << row;
        }
}
}
