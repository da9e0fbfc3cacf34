// Scripts drawing on Mesa's real GL device, each test in a process of its
// own (the ES 2.0 run of the same tests is a second process with Mesa held
// to real ES 2.0 limits): a texture the script fills with SetPixels32 and
// applies is drawn on an immediate-mode quad and read back texel for
// texel; ReadPixels of the cleared screen gives the clear colour; a PNG from
// EncodeToPNG loads back through LoadImage bit for bit and draws the same;
// a blit into a temporary render texture reads back as its source, and one
// of a render texture the script drew into, to the screen, as what it drew;
// a mesh the script builds from arrays, and a coloured quad it draws in
// immediate mode after SetPass, cover exactly the pixels inside their
// triangles and leave the clear colour outside; a cube the script draws at
// once after SetPass, as the camera sees it, gives the frame the render loop
// drew of the same cube on a mesh renderer. The expected pixels come from the
// pattern's formula and the shapes' geometry, computed here.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Export/GraphicsScriptTestSupport.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Tools/BuildWriter/ShaderWriter.h"

class ScriptDrawingGLESFreshProcessTest : public GraphicsScriptTest
{
protected:
    // A one-pass shader whose vertex and fragment programs are the one
    // GLSL ES text, stored as a built game stores it (the programs as a
    // record of the ES 2.0 program type) and read into a new Shader.
    static Shader* LoadOnePassShader(const char* name, const char* properties, const char* code,
                                     const char* state = "ZTest Always Cull Off ZWrite Off")
    {
        const std::string programs = "Program \"vp\" { SubProgram \"gles \" { GpuProgramIndex 0 } } Program \"fp\" { SubProgram \"gles \" { GpuProgramIndex 0 } }";
        const std::string text = std::string("Shader \"") + name + "\" { " + properties + " SubShader { Pass { " + state + " " + programs +
            " } } }";
        GpuProgramRecord record;
        record.programType = kTestProgramTypeGLES2;
        record.code = code;
        record.bindings = {{0, 0}};
        ShaderStoredForm form = MakeShaderStoredForm(name, text, {record});
        dynamic_array<uint8_t> bytes = WriteToBytes<false>(form);
        Shader* shader = MakeShaderObject<Shader>();
        ReadFromBytes<false>(bytes, *shader);
        shader->AwakeFromLoad(kDefaultAwakeFromLoad);
        return shader;
    }

    // Samples "_MainTex" at the first texture coordinate.
    static constexpr const char* kTexturedProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\nattribute vec4 _glesMultiTexCoord0;\nuniform highp mat4 glstate_matrix_mvp;\n"
        "varying highp vec2 uv;\n"
        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "uniform sampler2D _MainTex;\nvarying highp vec2 uv;\n"
        "void main() { gl_FragData[0] = texture2D(_MainTex, uv); }\n"
        "#endif\n";

    // Draws each vertex in its own colour.
    static constexpr const char* kVertexColorProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\nattribute vec4 _glesColor;\nuniform highp mat4 glstate_matrix_mvp;\n"
        "varying lowp vec4 c;\n"
        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; c = _glesColor; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "varying lowp vec4 c;\nvoid main() { gl_FragData[0] = c; }\n"
        "#endif\n";

    struct Rgba
    {
        uint8_t r, g, b, a;
        bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
        friend std::ostream& operator<<(std::ostream& out, const Rgba& c)
        {
            return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
        }
    };

    // The scripts' pattern, from its formula (DrawnPixelsScripts.PatternTexel).
    static Rgba PatternTexel(int x, int y)
    {
        return Rgba{uint8_t(x * 29 + y * 7), uint8_t(255 - x * 13 - y * 31), uint8_t(x * y * 11 + 40), 255};
    }

    static std::vector<Rgba> Pattern(int width, int height)
    {
        std::vector<Rgba> texels;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                texels.push_back(PatternTexel(x, y));
        return texels;
    }

    // A managed Color32[] as bytes (empty for null).
    static std::vector<Rgba> Colors32(MonoObject* array)
    {
        std::vector<Rgba> out;
        if (array == nullptr)
            return out;
        MonoArray* a = reinterpret_cast<MonoArray*>(array);
        const uintptr_t n = mono_array_length(a);
        for (uintptr_t i = 0; i < n; i++)
            out.push_back(*reinterpret_cast<const Rgba*>(mono_array_addr_with_size(a, sizeof(Rgba), i)));
        return out;
    }

    // Twice the signed area of (a, b, p): which side of the edge a -> b p lies on.
    static double EdgeSide(const Vector3f& a, const Vector3f& b, double px, double py)
    {
        return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
    }

    // Whether the point lies in one of the triangles (three vertices each)
    // by more than margin from each of its edges: 1; farther than margin
    // outside of all: 0; near an edge: -1 (llvmpipe may take either colour there).
    static int Coverage(const std::vector<Vector3f>& v, double px, double py, double margin)
    {
        bool nearEdge = false;
        for (size_t t = 0; t + 2 < v.size(); t += 3)
        {
            bool inside = true;
            for (int e = 0; e < 3; e++)
            {
                const Vector3f& a = v[t + e];
                const Vector3f& b = v[t + (e + 1) % 3];
                const Vector3f& c = v[t + (e + 2) % 3];
                const double length = std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y));
                // Signed distance, positive on the side of the third vertex.
                const double side = EdgeSide(a, b, c.x, c.y) > 0 ? 1.0 : -1.0;
                const double distance = side * EdgeSide(a, b, px, py) / length;
                if (distance < margin)
                    inside = false;
                if (std::fabs(distance) <= margin)
                    nearEdge = true;
            }
            if (inside)
                return 1;
        }
        return nearEdge ? -1 : 0;
    }

    static bool Near(const Rgba& a, const Rgba& b, int tolerance)
    {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
    }

    // The size x size pixels hold color inside the triangles (given in
    // viewport units) and black outside, within tolerance; pixels near an
    // edge are not judged.
    static void ExpectCoverage(const std::vector<Rgba>& pixels, const std::vector<Vector3f>& triangles, const Rgba& color, int size, int tolerance)
    {
        int covered = 0, wrong = 0;
        for (int y = 0; y < size && wrong < 8; y++)
            for (int x = 0; x < size && wrong < 8; x++)
            {
                const int inside = Coverage(triangles, (x + 0.5) / size, (y + 0.5) / size, 0.75 / size);
                if (inside < 0)
                    continue;
                const Rgba expected = inside == 1 ? color : Rgba{0, 0, 0, 255};
                covered += inside;
                const Rgba& actual = pixels[size_t(y) * size + x];
                if (!Near(actual, expected, tolerance))
                {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << actual << ", not " << expected;
                    wrong++;
                }
            }
        EXPECT_GT(covered, 0) << "the shape covers whole pixels";
    }

    static MonoArray* Vectors(const std::vector<Vector3f>& values)
    {
        MonoArray* array = mono_array_new(mono_domain_get(), GetBuiltinScriptingClass("Vector3", "KorviEngine", false), values.size());
        for (size_t i = 0; i < values.size(); i++)
            *reinterpret_cast<Vector3f*>(mono_array_addr_with_size(array, sizeof(Vector3f), i)) = values[i];
        return array;
    }

    struct ShapeCase
    {
        const char* name;
        std::vector<Vector3f> vertices;  // viewport units
    };

    ScriptDrawingGLESFreshProcessTest() : GraphicsScriptTest("DrawnPixelsScripts") {}

    void SetUp() override
    {
        GraphicsScriptTest::SetUp();
        ASSERT_TRUE(EnsureTestDisplayContext()) << "no Mesa EGL context";
        {
            LogCapture quiet;
            m_Gles = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLES3x));
        }
        ASSERT_NE(m_Gles, nullptr);
        SetGfxDevice(m_Gles);
        // Vertex declarations are the device's: none made by a device of an
        // earlier test of this process may be handed to this one.
        GetMeshVertexFormatManager().ReleaseAll();
        // The context is the one the run asked for (real ES 2.0 under the override).
        ASSERT_EQ(GetGraphicsCaps().gles.versionFromString, IsES20OverrideMode() ? 2 : 3) << GetGraphicsCaps().driverVersionString;
        Texture2D::s_ScreenReadAllowed = true;
        m_OwnPassContext = g_SharedPassContext == nullptr;
        if (m_OwnPassContext)
            ShaderPassContextInitialize();
        RenderTextureMap::Initialize();
        m_OwnBufferManager = GetRenderBufferManagerPtr() == nullptr;
        if (m_OwnBufferManager)
            InitRenderBufferManager();
        m_PreviousShader = s_ScriptingCurrentShader;
        m_PreviousChannels = s_ScriptingCurrentChannels;
        m_MeshesBefore = Textures(Mesh::GetClassIDStatic());

        // The engine's blit copy finds the textured shader by this name.
        m_Textured = LoadOnePassShader("Hidden/BlitCopy", "Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }", kTexturedProgram);
        m_VertexColor = LoadOnePassShader("Test/VertexColor", "", kVertexColorProgram);
        // Depth-tested, so a solid's nearer faces hide its farther ones
        // whatever order they are drawn in.
        m_DepthTestedColor = LoadOnePassShader("Test/DepthTestedVertexColor", "", kVertexColorProgram, "Cull Off");
        m_PreviousMapper = GetManagerPtrFromContext(ManagerContext::kScriptMapper);
        m_Mapper = MakeShaderObject<ScriptMapper>();
        m_Mapper->AddBuiltinShader("Hidden/BlitCopy", PPtr<Shader>(m_Textured));
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        m_TexturedMaterial = Material::CreateMaterial(*m_Textured, 0);
        m_VertexColorMaterial = Material::CreateMaterial(*m_VertexColor, 0);
        m_DepthTestedMaterial = Material::CreateMaterial(*m_DepthTestedColor, 0);

        // The screen a blit to no target fills is the screen manager's: one
        // of the back buffer's size.
        m_OwnScreen = GetScreenManagerPtr() == nullptr;
        if (m_OwnScreen)
            InitScreenManager();
        GetScreenManager().SetResolutionImmediate(m_Gles->GetFramebuffer().GetBackBufferWidth(), m_Gles->GetFramebuffer().GetBackBufferHeight(), false, 60);
        BeginUnculledFrameGLES(*m_Gles);
        m_Gles->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    }
    void TearDown() override
    {
        if (m_Gles != nullptr)
        {
            RenderTexture::SetActive(nullptr, 0, -1, 0);
            m_Gles->EndFrame();
        }
        for (int id : Textures(Mesh::GetClassIDStatic()))
            if (std::find(m_MeshesBefore.begin(), m_MeshesBefore.end(), id) == m_MeshesBefore.end())
                if (Object* object = Object::IDToPointer(id))
                    DestroySingleObject(object);
        ImageFilters::CleanupBlitCopyMaterial();
        for (Material* m : {m_TexturedMaterial, m_VertexColorMaterial, m_DepthTestedMaterial})
            if (m != nullptr)
                DestroySingleObject(m);
        if (m_Mapper != nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kScriptMapper, m_PreviousMapper);
            DestroySingleObject(m_Mapper);
        }
        for (Shader* s : {m_Textured, m_VertexColor, m_DepthTestedColor})
            if (s != nullptr)
                DestroySingleObject(s);
        Shader::HandleShadersWithErrors();
        s_ScriptingCurrentShader = m_PreviousShader;
        s_ScriptingCurrentChannels = m_PreviousChannels;
        if (m_OwnBufferManager)
            CleanupRenderBufferManager();
        if (m_OwnScreen)
            ReleaseScreenManager();
        // The script's textures go while the device that made them is current.
        GraphicsScriptTest::TearDown();
        RenderTextureMap::Cleanup();
        if (m_OwnPassContext)
            ShaderPassContextCleanup();
        if (m_Gles != nullptr)
        {
            GetMeshVertexFormatManager().ReleaseAll();
            if (IsGfxDevice() && &GetGfxDevice() == m_Gles)
                SetGfxDevice(nullptr);
            delete_internal(m_Gles, kMemGfxDevice);
        }
    }

    // The back buffer's lower left width x height pixels, bottom row first.
    std::vector<Rgba> ReadScreen(int width, int height)
    {
        std::vector<Rgba> pixels(size_t(width) * height);
        ApiGLES& api = m_Gles->GetApi();
        api.BindFramebuffer(gl::kReadFramebuffer, 0);
        api.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    MonoObject* MakePattern(int width, int height) { return Call("MakePattern", {&width, &height}); }

    // The texture drawn on the script's quad, then the screen read back here.
    std::vector<Rgba> DrawnOnQuad(MonoObject* texture, int width, int height)
    {
        Call("DrawQuad", {Wrap(m_TexturedMaterial), texture, &width, &height});
        return ReadScreen(width, height);
    }

    static void ExpectPixels(const std::vector<Rgba>& expected, const std::vector<Rgba>& actual, int width, const char* what)
    {
        ASSERT_EQ(expected.size(), actual.size()) << what;
        int wrong = 0;
        for (size_t i = 0; i < expected.size() && wrong < 8; i++)
            if (!(expected[i] == actual[i]))
            {
                ADD_FAILURE() << what << ": pixel (" << i % width << ", " << i / width << ") is " << actual[i] << ", not " << expected[i];
                wrong++;
            }
    }

    GfxDeviceGLES* m_Gles = nullptr;
    Shader* m_Textured = nullptr;
    Shader* m_VertexColor = nullptr;
    Material* m_TexturedMaterial = nullptr;
    Material* m_VertexColorMaterial = nullptr;
    Shader* m_DepthTestedColor = nullptr;
    Material* m_DepthTestedMaterial = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    Object* m_PreviousMapper = nullptr;
    bool m_OwnPassContext = false;
    bool m_OwnBufferManager = false;
    bool m_OwnScreen = false;
    int m_PreviousShader = 0;
    const ChannelAssigns* m_PreviousChannels = nullptr;
    std::vector<int> m_MeshesBefore;
};

TEST_F(ScriptDrawingGLESFreshProcessTest, ATextureFilledAndAppliedByAScriptIsDrawnTexelForTexel)
{
    // Not a power of two in either direction, so the upload's row handling shows.
    const int width = 12, height = 6;
    MonoObject* texture = MakePattern(width, height);
    ASSERT_NE(texture, nullptr);
    ExpectPixels(Pattern(width, height), DrawnOnQuad(texture, width, height), width, "drawn");
    EXPECT_EQ(m_Gles->GetApi().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ScriptDrawingGLESFreshProcessTest, ReadPixelsOfTheClearedScreenGivesTheClearColour)
{
    // Colours exact in 8 bits, so the clear stores them unrounded.
    const Rgba clear{51, 102, 204, 255};
    ColorRGBAf color(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1.0f);
    int width = 16, height = 8;
    const std::vector<Rgba> read = Colors32(Call("ClearAndReadScreen", {&color, &width, &height}));
    ExpectPixels(std::vector<Rgba>(size_t(width) * height, clear), read, width, "read by the script");
    ExpectPixels(std::vector<Rgba>(size_t(width) * height, clear), ReadScreen(width, height), width, "the screen");
}

TEST_F(ScriptDrawingGLESFreshProcessTest, APNGFromEncodeToPNGLoadsBackBitForBitAndDrawsTheSame)
{
    const int width = 8, height = 5;
    MonoObject* source = MakePattern(width, height);
    ASSERT_NE(source, nullptr);
    MonoObject* loaded = Call("ThroughPNG", {source});
    ASSERT_NE(loaded, nullptr) << "EncodeToPNG or LoadImage failed";
    EXPECT_EQ("8 x 5", CallString("SizeOf", {loaded}));
    ExpectPixels(Pattern(width, height), Colors32(Call("ReadTexture", {loaded})), width, "loaded");
    ExpectPixels(Pattern(width, height), DrawnOnQuad(loaded, width, height), width, "drawn");
}

TEST_F(ScriptDrawingGLESFreshProcessTest, ABlitIntoATemporaryRenderTextureReadsBackAsItsSource)
{
    const int width = 16, height = 4;
    MonoObject* source = MakePattern(width, height);
    ASSERT_NE(source, nullptr);
    const std::vector<Rgba> read = Colors32(Call("BlitThroughTemporary", {source}));
    ExpectPixels(Pattern(width, height), read, width, "read from the render texture");
    EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty()) << "the script released its temporary";
    EXPECT_EQ(m_Gles->GetApi().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ScriptDrawingGLESFreshProcessTest, AMeshBuiltByAScriptCoversThePixelsItsVerticesSay)
{
    const int size = 32;
    const ShapeCase cases[] = {
        {"a triangle at the lower left", {Vector3f(0.125f, 0.125f, 0), Vector3f(0.75f, 0.125f, 0), Vector3f(0.125f, 0.5f, 0)}},
        {"a thin sliver to the upper right", {Vector3f(0.5f, 0.9f, 0), Vector3f(0.95f, 0.3f, 0), Vector3f(0.95f, 0.9f, 0)}},
        {"two triangles apart", {Vector3f(0.05f, 0.6f, 0), Vector3f(0.3f, 0.6f, 0), Vector3f(0.05f, 0.95f, 0),
                                 Vector3f(0.6f, 0.05f, 0), Vector3f(0.95f, 0.05f, 0), Vector3f(0.95f, 0.4f, 0)}},
    };
    for (const ShapeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Gles->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        Rgba color{200, 40, 90, 255};
        int meshSize = size;
        Call("DrawMesh", {Wrap(m_VertexColorMaterial), Vectors(c.vertices), &color, &meshSize});
        ExpectCoverage(ReadScreen(size, size), c.vertices, color, size, 0);
    }
}

TEST_F(ScriptDrawingGLESFreshProcessTest, AnImmediateQuadAfterSetPassHasItsColourInsideAndTheClearColourOutside)
{
    const int size = 32;
    const ShapeCase cases[] = {
        {"a square", {Vector3f(0.25f, 0.25f, 0), Vector3f(0.25f, 0.75f, 0), Vector3f(0.75f, 0.75f, 0), Vector3f(0.75f, 0.25f, 0)}},
        {"a slanted quad", {Vector3f(0.1f, 0.2f, 0), Vector3f(0.3f, 0.9f, 0), Vector3f(0.9f, 0.7f, 0), Vector3f(0.6f, 0.1f, 0)}},
    };
    for (const ShapeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Gles->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        ColorRGBAf color(0.8f, 0.4f, 0.2f, 1.0f);
        int quadSize = size;
        Call("DrawColoredQuad", {Wrap(m_VertexColorMaterial), Vectors(c.vertices), &color, &quadSize});
        const std::vector<Vector3f>& q = c.vertices;
        ExpectCoverage(ReadScreen(size, size), {q[0], q[1], q[2], q[0], q[2], q[3]}, Rgba{204, 102, 51, 255}, size, 1);
    }
}

TEST_F(ScriptDrawingGLESFreshProcessTest, ABlitOfARenderTextureFilledByAScriptToTheScreenReadsBackAsTheFilling)
{
    // Of the screen's size, so the blit to the screen copies texel for pixel.
    const int width = m_Gles->GetFramebuffer().GetBackBufferWidth();
    const int height = m_Gles->GetFramebuffer().GetBackBufferHeight();
    ASSERT_GT(width * height, 0);
    MonoObject* pattern = MakePattern(width, height);
    ASSERT_NE(pattern, nullptr);
    const std::vector<Rgba> expected = Pattern(width, height);
    ExpectPixels(expected, Colors32(Call("BlitRenderTextureToScreen", {Wrap(m_TexturedMaterial), pattern})), width, "read by the script");
    ExpectPixels(expected, ReadScreen(width, height), width, "the screen");
    EXPECT_EQ(m_Gles->GetApi().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ScriptDrawingGLESFreshProcessTest, ACubeDrawnAtOnceAfterSetPassMatchesTheSameCubeDrawnByTheRenderLoop)
{
    GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
    GameObject& cubeObject = CreateGameObject("Cube", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    std::unique_ptr<GameObject, void (*)(GameObject*)> cameraOwner(&cameraObject, [](GameObject* g) { DestroyObjectHighLevel(g); });
    std::unique_ptr<GameObject, void (*)(GameObject*)> cubeOwner(&cubeObject, [](GameObject* g) { DestroyObjectHighLevel(g); });
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    camera.SetFov(60.0f);
    camera.SetNear(0.3f);
    camera.SetFar(100.0f);
    cameraObject.GetComponentTransform().SetPosition(Vector3f(0.3f, 0.4f, -1.0f));

    MonoObject* cube = Call("MakeCube", {});
    ASSERT_NE(cube, nullptr);
    Mesh* mesh = static_cast<Mesh*>(Scripting::GetCachedPtrFromScriptingWrapper(cube));
    ASSERT_NE(mesh, nullptr);
    // Turned so that three faces show, off the view's centre.
    Transform& placement = cubeObject.GetComponentTransform();
    placement.SetPosition(Vector3f(0.6f, 0.2f, 2.5f));
    placement.SetLocalEulerAngles(Vector3f(30.0f, 40.0f, 10.0f));
    cubeObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
    Renderer& renderer = *cubeObject.QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(m_DepthTestedMaterial), 0);

    const int width = m_Gles->GetFramebuffer().GetBackBufferWidth();
    const int height = m_Gles->GetFramebuffer().GetBackBufferHeight();
    Call("RenderCamera", {Wrap(&camera)});
    const std::vector<Rgba> byTheLoop = ReadScreen(width, height);
    int lit = 0;
    for (const Rgba& p : byTheLoop)
        lit += p == Rgba{0, 0, 0, 255} ? 0 : 1;
    ASSERT_GT(lit, width * height / 50) << "the render loop drew the cube";

    Matrix4x4f matrix = placement.GetLocalToWorldMatrix();
    struct Case
    {
        const char* name;
        bool setViewInScript;
        bool cameraIsCurrent;
    };
    const Case cases[] = {
        {"the script sets the camera's view", true, false},
        // As in a script's OnPostRender: the draw takes the rendering
        // camera's view itself.
        {"the current camera's view", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Gles->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        Camera* previous = GetRenderManager().GetCurrentCamera();
        if (c.cameraIsCurrent)
            GetRenderManager().SetCurrentCamera(&camera);
        bool setView = c.setViewInScript;
        LogCapture log;
        Call("DrawNowAsSeenBy", {Wrap(&camera), Wrap(m_DepthTestedMaterial), cube, &matrix, &setView});
        GetRenderManager().SetCurrentCamera(previous);
        EXPECT_EQ(log.Text(), "");
        const std::vector<Rgba> atOnce = ReadScreen(width, height);
        // Edge pixels may take either side's colour: a differing pixel is
        // allowed where a neighbour of it in the loop's frame has the colour
        // the immediate draw gave it.
        int differing = 0, unexplained = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
            {
                const Rgba& mine = atOnce[size_t(y) * width + x];
                if (Near(mine, byTheLoop[size_t(y) * width + x], 1))
                    continue;
                differing++;
                bool explained = false;
                for (int dy = -1; dy <= 1 && !explained; dy++)
                    for (int dx = -1; dx <= 1 && !explained; dx++)
                    {
                        const int nx = x + dx, ny = y + dy;
                        explained = nx >= 0 && ny >= 0 && nx < width && ny < height && Near(mine, byTheLoop[size_t(ny) * width + nx], 1);
                    }
                if (!explained && unexplained++ < 8)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << mine << ", the loop drew " << byTheLoop[size_t(y) * width + x];
            }
        // Rounding may move a few edge pixels; a cube off by one pixel would
        // differ along every edge, several times this many.
        EXPECT_LE(differing, lit / 100) << "only a few edge pixels may differ";
    }
}
