// Camera renders on Mesa, in a process of its own. Image filters: a camera
// that clears to one colour renders through native filters that invert
// what they read (a full-screen blit with an inverting material), after the
// opaque geometry, at the end, or both, and the screen read back shows the
// clear colour inverted once per filter that ran, which is computed here
// from the colour; every temporary texture of the chain is back in the pool
// after the render. Cube maps: a camera amid six cubes of six colours, one
// along each axis, renders a cube render texture, and the centre of each
// face shows the cube along that face's direction; the camera's settings
// are as before. Command buffers: a quad drawn by a command buffer at a
// camera event shows its colour over the middle square an orthographic
// camera maps it to, inverted when an inverting final filter runs after
// the event and as drawn when the event comes after the filters. Depth
// textures: a quad whose shader has a caster pass is in the camera's depth
// texture at the depth its distance gives between the clip planes, shown
// as grey by a final filter that reads the texture. Stereo: through a
// headset whose eyes sit either side of the camera, each eye draws into
// its own eye texture and sees the quad moved away from its side.
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESBuiltFileTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESRenderTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESSceneTestSupport.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"

namespace camera_render_gles_tests
{
// Each channel is away from 0.5, which would be its own inverse. As bytes the colour is (51, 102,
// 153) and its inverse (204, 153, 102), far beyond the tolerance of 2.
const ColorRGBAf kClearColor(0.2f, 0.4f, 0.6f, 1.0f);

// One minus "_MainTex" at the quad's first texture coordinates (alpha kept).
std::string InvertProgram(bool es3)
{
    // One source serves both dialects: ES 3.0 writes in and out where ES 2.0 writes attribute and
    // varying. The varying's name has to be the same in both stages.
    const std::string in = es3 ? "in" : "attribute", out = es3 ? "out" : "varying", fragmentIn = es3 ? "in" : "varying";
    // The version line has to come before everything else in an ES 3.0 shader, so it is put ahead
    // of the stage blocks. VERTEX and FRAGMENT select one stage of the shared text.
    return std::string(es3 ? "#version 300 es\n" : "") + "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n" + in +
           " highp vec4 _glesMultiTexCoord0;\nuniform highp mat4 glstate_matrix_mvp;\n" + out + " highp vec2 uv;\n"
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
           "#endif\n#ifdef FRAGMENT\nprecision highp float;\nuniform highp sampler2D _MainTex;\n" + fragmentIn + " highp vec2 uv;\n" +
           (es3 ? "layout(location = 0) out mediump vec4 fragColor;\n" : "") + "void main() { vec4 c = " +
           (es3 ? "texture(" : "texture2D(") + "_MainTex, uv); " + (es3 ? "fragColor" : "gl_FragData[0]") +
           " = vec4(1.0 - c.rgb, c.a); }\n#endif\n";
}

// The two records are in the order the pass text refers to them, 0 for the ES 2.0 source and 1 for
// ES 3.0; swapping them would give a level the wrong dialect. The depth test passes everywhere and
// depth is not written, so the blit covers the whole target whatever was drawn before.
ShaderStoredForm InvertShader()
{
    const char* name = "Test/Invert";
    return MakeShaderStoredForm(name,
                                std::string("Shader \"") + name + "\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" {} } SubShader { Pass { "
                                "ZTest Always Cull Off ZWrite Off " + PassProgramsTextForLevels({{0, 1}}) + " } } }\n",
                                { MakeGLSLProgramRecord(InvertProgram(false)), MakeGLSLProgramRecord(InvertProgram(true)) });
}

// Global because the filter callback is a plain function and cannot carry data. SetUp fills it
// before any render, and TearDown clears it so the next test does not start with an old pointer.
Material* s_InvertMaterial = nullptr;
// Raised by the callbacks and reset for each case, so a test can tell a filter that never ran from
// one that ran without effect.
int s_FiltersRun = 0;

// Draws the source into the destination with the inverting material. The colour is inverted once
// per run, so a second run brings the first colour back.
void InvertFilter(DozuZerorarod*, RenderTexture* source, RenderTexture* destination)
{
    s_FiltersRun++;
    ImageFilters::Blit(*g_SharedPassContext, source, destination, s_InvertMaterial, -1, true, -1, Vector2f(1, 1), Vector2f(0, 0));
}

// Rounds to the nearest byte, as in 0.4 to 102, where plain truncation could land one lower. The
// input has to lie between 0 and 1, since the cast does not clamp.
uint8_t ToByte(float c) { return uint8_t(std::lround(c * 255.0f)); }

// One colour, no lighting, depth-tested.
ShaderStoredForm SolidShader(const std::string& name, const ColorRGBAf& color)
{
    // Three decimals are finer than one byte step (1/255 is about 0.004), so writing the colour
    // into shader text stays well within the tests' tolerance.
    char value[96];
    snprintf(value, sizeof(value), "vec4(%.3f, %.3f, %.3f, %.3f)", color.r, color.g, color.b, color.a);
    // The pass text sets no depth state, so the shader's defaults apply, and Cull Off makes the
    // winding of the test meshes irrelevant.
    return MakeShaderStoredForm(name, "Shader \"" + name + "\" { SubShader { Pass { Cull Off " + PassProgramsText(0) + " } } }\n",
                                { MakeGLSLProgramRecord(SolidColorProgram(value)) });
}

// The cube-map faces in order (+x, -x, +y, -y, +z, -z) and a colour for each.
const Vector3f kFaceDirections[6] = { Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1) };
// All six differ from one another and from the black background, so a swapped, missing or repeated
// face shows up as a wrong colour.
const ColorRGBAf kFaceColors[6] = { ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 1, 0, 1), ColorRGBAf(0, 0, 1, 1),
                                    ColorRGBAf(1, 1, 0, 1), ColorRGBAf(0, 1, 1, 1), ColorRGBAf(1, 0, 1, 1) };

// Gives each test a scene with one camera that clears to kClearColor, and the inverting material
// ready for filters. The tests add their own meshes and filters and read the result back through
// GL.
class CameraRenderGLESFreshProcessTest : public GLESSceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        GLESDeviceTest::SetUp();
        // A failed ASSERT inside the device's set-up leaves only that function, so the failure has
        // to be looked for here before the scene is built on top of it.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ImageFilters::DeviceSupportsImageFilters());
        StartScene({"Hidden/BlitCopy"});
        s_InvertMaterial = Keep(Material::CreateMaterial(*Load(InvertShader()), 0));

        GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
        // Listed with the fixture's objects so that the camera goes away with the rest of the
        // scene.
        m_GameObjects.push_back(&cameraObject);
        m_Camera = cameraObject.QueryComponent<Camera>();
        m_Camera->SetClearFlags(Camera::kClearSolidColor);
        m_Camera->SetBackgroundColor(kClearColor);
        s_FiltersRun = 0;
    }
    void TearDown() override
    {
        // The objects go first, while the scene they live in is still running; the scene itself is
        // stopped last.
        DestroySceneObjects();
        s_InvertMaterial = nullptr;
        StopScene();
    }

    // Points at the component of the camera object made in SetUp. It is not owned here and is of
    // no use once the scene objects are destroyed.
    Camera* m_Camera = nullptr;
};
}  // namespace camera_render_gles_tests
using namespace camera_render_gles_tests;

TEST_F(CameraRenderGLESFreshProcessTest, TheScreenShowsTheClearColourInvertedOncePerFilterThatRan)
{
    struct Case
    {
        const char* what;
        bool opaqueFilter, finalFilter;
    };
    const Case cases[] = {
        { "no filters", false, false },
        { "one final filter", false, true },
        { "one opaque filter", true, false },
        { "an opaque and a final filter", true, true },
    };
    ImageFilters& filters = m_Camera->GetImageFilters();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ImageFilter opaque = {};
        opaque.callback = &InvertFilter;
        opaque.afterOpaque = true;
        // The final filter is another callback: one entry per callback and component.
        ImageFilter final = {};
        final.callback = [](DozuZerorarod* b, RenderTexture* s, RenderTexture* d) { InvertFilter(b, s, d); };
        // Both filters are taken out first, because the camera keeps its list from case to case.
        // In the first round there is nothing to remove.
        filters.RemoveImageFilter(opaque);
        filters.RemoveImageFilter(final);
        if (c.opaqueFilter)
            filters.AddImageFilter(opaque);
        if (c.finalFilter)
            filters.AddImageFilter(final);
        s_FiltersRun = 0;
        RenderTexture::SetBackbufferActive();
        // The screen starts black, which is neither the clear colour nor its inverse, so a camera
        // that draws nothing cannot pass.
        m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        // As a frame renders it: the camera sets its own target up.
        GetRenderManager().RenderCameras(0, nullptr);
        const int runs = int(c.opaqueFilter) + int(c.finalFilter);
        EXPECT_EQ(runs, s_FiltersRun);
        // Only an odd number of runs leaves the colour inverted. Red goes 51, 204, 51 over two
        // runs, so the case with both filters must look like the one with none; the run count
        // above tells the two apart.
        const bool inverted = runs % 2 == 1;
        const uint8_t expected[3] = { ToByte(inverted ? 1.0f - kClearColor.r : kClearColor.r), ToByte(inverted ? 1.0f - kClearColor.g : kClearColor.g),
                                      ToByte(inverted ? 1.0f - kClearColor.b : kClearColor.b) };
        std::vector<uint8_t> pixels(size_t(m_Width) * m_Height * 4);
        // Framebuffer 0 is the screen. The read binding is set explicitly because glReadPixels
        // reads from it, not from the draw binding.
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int wrong = 0;
        // Every seventh pixel in both directions is enough for a flat colour. The search stops
        // after four wrong pixels so that a failed render does not flood the report.
        for (int y = 0; y < m_Height && wrong < 4; y += 7)
            for (int x = 0; x < m_Width && wrong < 4; x += 7)
            {
                const uint8_t* p = &pixels[(size_t(y) * m_Width + x) * 4];
                // A difference of up to 2 is allowed for rounding on the way through the filters.
                // The break keeps it to one report per pixel.
                for (int ch = 0; ch < 3; ch++)
                    if (std::abs(int(p[ch]) - int(expected[ch])) > 2)
                    {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << ch << " is " << int(p[ch]) << ", not " << int(expected[ch]);
                        wrong++;
                        break;
                    }
            }
        EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty()) << "every temporary of the chain is back in the pool";
        EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
    }
}

TEST_F(CameraRenderGLESFreshProcessTest, ACubeMapRenderShowsOnEachFaceTheCubeAlongItsDirection)
{
    m_Camera->SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    // A cube face needs a 90 degree view, so starting at 60 means the render has to change the
    // setting, and the later comparison shows whether it was put back.
    m_Camera->SetFov(60.0f);
    m_Camera->SetNear(0.1f);
    m_Camera->SetFar(50.0f);
    const DemoCubeMeshData& data = GetDemoCubeMeshData();
    for (int face = 0; face < 6; face++)
    {
        Mesh* mesh = Keep(MakeColoredMesh("Cube", data.positions, nullptr, kDemoCubeVertexCount, data.indices, kDemoCubeIndexCount));
        Material* material = Keep(Material::CreateMaterial(*Load(SolidShader("Test/Solid" + std::to_string(face), kFaceColors[face])), 0));
        GameObject& cube = CreateGameObject("Cube", "Transform", "MeshFilter", "MeshRenderer", nullptr);
        m_GameObjects.push_back(&cube);
        // Each cube stands three units out along its own axis, so the view straight along +x, for
        // example, meets cube 0 and its red.
        cube.GetComponentTransform().SetPosition(kFaceDirections[face] * 3.0f);
        cube.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
        MeshRenderer& renderer = *cube.QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(material->GetInstanceID()), 0);
    }
    const int size = 64;
    RenderTexture* cubeMap = Keep(ProduceForTests<RenderTexture>());
    // Dimension and size are set before Create, which makes the texture from them.
    cubeMap->SetDimension(RenderTexture::kDimCube);
    cubeMap->SetWidth(size);
    cubeMap->SetHeight(size);
    ASSERT_TRUE(cubeMap->Create());
    const float fovBefore = m_Camera->GetFov();

    // 63 is 111111 in binary, one bit for each of the six faces, so every face is rendered.
    ASSERT_TRUE(m_Camera->StandaloneRenderToCubemap(cubeMap, 63));
    // Compared exactly, since the old value should be put back as it was and not worked out again.
    EXPECT_EQ(fovBefore, m_Camera->GetFov()) << "the camera's settings come back";
    for (int face = 0; face < 6; face++)
    {
        SCOPED_TRACE(face);
        uint8_t rgba[4] = {};
        ASSERT_TRUE(RenderTexture::SetActive(cubeMap, 0, face));
        // Selecting the face does not by itself promise that GL has it bound. Prepare brings the
        // framebuffer up to date, and only then can its draw binding be copied to the read binding
        // that glReadPixels uses.
        m_Device->GetFramebuffer().Prepare();
        Api().BindFramebuffer(gl::kReadFramebuffer, Api().GetFramebufferBinding(gl::kDrawFramebuffer));
        Api().glReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        const ColorRGBAf& expected = kFaceColors[face];
        EXPECT_NEAR(ToByte(expected.r), rgba[0], 2);
        EXPECT_NEAR(ToByte(expected.g), rgba[1], 2);
        EXPECT_NEAR(ToByte(expected.b), rgba[2], 2);
    }
    // The cube map is released as the target before the test ends, so that it is not active when
    // it is destroyed.
    RenderTexture::SetBackbufferActive();
    EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty());
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
}

TEST_F(CameraRenderGLESFreshProcessTest, AQuadDrawnByACommandBufferAtACameraEventIsInvertedOnlyByTheFiltersThatRunAfterIt)
{
    // An orthographic camera of half-height 2 at the origin looking along +z:
    // a quad of half-size 1 five units ahead covers the middle square whose
    // side is half the screen's height.
    m_Camera->SetOrthographic(true);
    m_Camera->SetOrthographicSize(2.0f);
    m_Camera->SetNear(0.1f);
    m_Camera->SetFar(20.0f);
    const Vector3f corners[4] = { Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0) };
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    Mesh* quad = Keep(MakeColoredMesh("Quad", corners, nullptr, 4, indices, 6));
    const ColorRGBAf quadColor(0.9f, 0.3f, 0.1f, 1.0f);
    Material* material = Keep(Material::CreateMaterial(*Load(SolidShader("Test/QuadSolid", quadColor)), 0));
    Matrix4x4f matrix;
    // The quad has no game object; this matrix in the draw command is all that places it five
    // units ahead.
    matrix.SetTranslate(Vector3f(0, 0, 5));

    struct Case
    {
        const char* what;
        int event;
        bool finalFilter;
        // Not the same as finalFilter: in the last two cases the quad is drawn after the filter
        // and keeps its colour, while the background around it is inverted.
        bool quadInverted;
    };
    const Case cases[] = {
        { "before the filters, none there", kRenderCameraEventBeforeImageEffects, false, false },
        { "after everything, no filters", kRenderCameraEventAfterEverything, false, false },
        { "before the opaque filter stage, a final filter", kRenderCameraEventBeforeImageEffectsOpaque, true, true },
        { "before a final filter", kRenderCameraEventBeforeImageEffects, true, true },
        { "after a final filter", kRenderCameraEventAfterImageEffects, true, false },
        { "after everything, a final filter", kRenderCameraEventAfterEverything, true, false },
    };
    ImageFilters& filters = m_Camera->GetImageFilters();
    ImageFilter final = {};
    final.callback = &InvertFilter;
    auto invert = [](const ColorRGBAf& c, bool inverted) { return ColorRGBAf(inverted ? 1.0f - c.r : c.r, inverted ? 1.0f - c.g : c.g, inverted ? 1.0f - c.b : c.b, 1.0f); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts each case without the filter, as the camera would otherwise carry it over from
        // the case before.
        filters.RemoveImageFilter(final);
        if (c.finalFilter)
            filters.AddImageFilter(final);
        // Starts with a reference held by the test. The buffer is first detached from the event it
        // was added to, so it does not draw in the next case, and then released.
        RenderingCommandBuffer* buffer = new RenderingCommandBuffer();
        buffer->AddDrawMesh(matrix, quad, material, 0, -1, nullptr);
        ASSERT_TRUE(m_Camera->GetRenderEventsContext().AddCommandBuffer(c.event, buffer));
        s_FiltersRun = 0;
        RenderTexture::SetBackbufferActive();
        m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        GetRenderManager().RenderCameras(0, nullptr);
        m_Camera->GetRenderEventsContext().RemoveCommandBuffer(c.event, buffer);
        buffer->Release();
        EXPECT_EQ(c.finalFilter ? 1 : 0, s_FiltersRun);

        const ColorRGBAf inside = invert(quadColor, c.quadInverted);
        // The clear comes before any filter, so the background is inverted whenever the final
        // filter runs, whatever event the quad is drawn at.
        const ColorRGBAf outside = invert(kClearColor, c.finalFilter);
        std::vector<uint8_t> pixels(size_t(m_Width) * m_Height * 4);
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // The screen's height shows four units, so the quad's half-size of 1 is a quarter of it.
        // At a height of 400 the quad reaches 100 pixels from the centre.
        const int cx = m_Width / 2, cy = m_Height / 2, half = m_Height / 4;
        struct Probe
        {
            int x, y;
            bool inQuad;
        };
        // Half of the quad's reach, and one and a half times it: 50 and 150 at a height of 400.
        // Both stay clear of the edge, so rounding in the rasterizer cannot change a probe's side.
        const int in = half / 2, out = half + half / 2;
        const Probe probes[] = { { cx, cy, true }, { cx - in, cy - in, true }, { cx + in, cy + in, true }, { cx - in, cy + in, true },
                                 { cx + out, cy, false }, { cx - out, cy, false }, { cx, cy + out, false }, { cx, cy - out, false },
                                 { 2, 2, false }, { m_Width - 3, m_Height - 3, false } };
        for (const Probe& probe : probes)
        {
            // Rows are tightly packed at four bytes a pixel, so pixel (x, y) starts at (y * width
            // + x) * 4.
            const uint8_t* p = &pixels[(size_t(probe.y) * m_Width + probe.x) * 4];
            const ColorRGBAf& expected = probe.inQuad ? inside : outside;
            const uint8_t e[3] = { ToByte(expected.r), ToByte(expected.g), ToByte(expected.b) };
            for (int ch = 0; ch < 3; ch++)
                EXPECT_NEAR(int(e[ch]), int(p[ch]), 2) << "pixel (" << probe.x << ", " << probe.y << ") channel " << ch
                                                       << (probe.inQuad ? " inside" : " outside") << " the quad";
        }
        EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty());
        EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
    }
    filters.RemoveImageFilter(final);
}

namespace camera_render_gles_tests
{
// The camera's depth texture at the quad's first texture coordinates, as grey.
std::string DepthToGreyProgram(bool es3)
{
    // Built like the inverting program, but it ignores the source image and shows the depth
    // texture's red channel in all three colours.
    const std::string in = es3 ? "in" : "attribute", out = es3 ? "out" : "varying", fragmentIn = es3 ? "in" : "varying";
    return std::string(es3 ? "#version 300 es\n" : "") + "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n" + in +
           " highp vec4 _glesMultiTexCoord0;\nuniform highp mat4 glstate_matrix_mvp;\n" + out + " highp vec2 uv;\n"
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
           "#endif\n#ifdef FRAGMENT\nprecision highp float;\nuniform highp sampler2D _CameraDepthTexture;\n" + fragmentIn + " highp vec2 uv;\n" +
           (es3 ? "layout(location = 0) out mediump vec4 fragColor;\n" : "") + "void main() { float d = " +
           (es3 ? "texture(" : "texture2D(") + "_CameraDepthTexture, uv).r; " + (es3 ? "fragColor" : "gl_FragData[0]") +
           " = vec4(d, d, d, 1.0); }\n#endif\n";
}

// Global for the same reason as the inverting material: the filter is a lambda without captures.
// The test that fills it also clears it.
Material* s_DepthToGreyMaterial = nullptr;
}  // namespace camera_render_gles_tests

TEST_F(CameraRenderGLESFreshProcessTest, TheDepthTextureHoldsTheQuadsDepthBetweenTheClipPlanesAndTheFarPlaneElsewhere)
{
    // Orthographic, near 1 and far 11: a quad five units ahead is at depth
    // (5 - 1) / (11 - 1) = 0.4 over the middle square, and the cleared far
    // plane (1.0) is everywhere else.
    const float nearPlane = 1.0f, farPlane = 11.0f, distance = 5.0f;
    m_Camera->SetOrthographic(true);
    m_Camera->SetOrthographicSize(2.0f);
    m_Camera->SetNear(nearPlane);
    m_Camera->SetFar(farPlane);
    // Asks the camera for a depth texture; the filter below reads it.
    m_Camera->SetDepthTextureMode(Camera::kDepthTexDepthBit);
    const Vector3f corners[4] = { Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0) };
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    Mesh* mesh = Keep(MakeColoredMesh("Quad", corners, nullptr, 4, indices, 6));
    const std::string name = "Test/SolidWithCaster";
    char value[96];
    snprintf(value, sizeof(value), "vec4(%.3f, %.3f, %.3f, 1.0)", 0.9f, 0.3f, 0.1f);
    // The first pass draws the visible colour and the second, tagged ShadowCaster, puts the quad
    // into the depth texture. Both can share program 0, because only the caster's depth matters.
    Shader* solid = Load(MakeShaderStoredForm(name, "Shader \"" + name + "\" { SubShader { Pass { Cull Off " + PassProgramsText(0) +
                                                        " } Pass { Tags { \"LightMode\"=\"ShadowCaster\" } Cull Off " + PassProgramsText(0) + " } } }\n",
                                              { MakeGLSLProgramRecord(SolidColorProgram(value)) }));
    Material* material = Keep(Material::CreateMaterial(*solid, 0));
    GameObject& quad = CreateGameObject("Quad", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_GameObjects.push_back(&quad);
    quad.GetComponentTransform().SetPosition(Vector3f(0, 0, distance));
    quad.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
    MeshRenderer& renderer = *quad.QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(material->GetInstanceID()), 0);

    const std::string greyName = "Test/DepthToGrey";
    s_DepthToGreyMaterial = Keep(Material::CreateMaterial(
        *Load(MakeShaderStoredForm(greyName, "Shader \"" + greyName + "\" { SubShader { Pass { ZTest Always Cull Off ZWrite Off " +
                                                 PassProgramsTextForLevels({{0, 1}}) + " } } }\n",
                                   { MakeGLSLProgramRecord(DepthToGreyProgram(false)), MakeGLSLProgramRecord(DepthToGreyProgram(true)) })),
        0));
    ImageFilter final = {};
    final.callback = [](DozuZerorarod*, RenderTexture* source, RenderTexture* destination) {
        s_FiltersRun++;
        ImageFilters::Blit(*g_SharedPassContext, source, destination, s_DepthToGreyMaterial, -1, true, -1, Vector2f(1, 1), Vector2f(0, 0));
    };
    m_Camera->GetImageFilters().AddImageFilter(final);
    RenderTexture::SetBackbufferActive();
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    GetRenderManager().RenderCameras(0, nullptr);
    m_Camera->GetImageFilters().RemoveImageFilter(final);
    // Without this check, a filter that never ran would show up only as puzzling pixel values.
    EXPECT_EQ(1, s_FiltersRun);

    std::vector<uint8_t> pixels(size_t(m_Width) * m_Height * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // An orthographic projection keeps depth linear, so 0.4 becomes the byte 102. A perspective
    // camera would need another formula.
    const int quadDepth = ToByte((distance - nearPlane) / (farPlane - nearPlane)), farDepth = 255;
    const int cx = m_Width / 2, cy = m_Height / 2, half = m_Height / 4, in = half / 2, out = half + half / 2;
    struct Probe
    {
        int x, y, expected;
    };
    const Probe probes[] = { { cx, cy, quadDepth }, { cx - in, cy - in, quadDepth }, { cx + in, cy + in, quadDepth },
                             { cx + out, cy, farDepth }, { cx - out, cy, farDepth }, { cx, cy + out, farDepth }, { 2, 2, farDepth } };
    for (const Probe& probe : probes)
    {
        const uint8_t* p = &pixels[(size_t(probe.y) * m_Width + probe.x) * 4];
        EXPECT_NEAR(probe.expected, int(p[0]), 2) << "pixel (" << probe.x << ", " << probe.y << ")";
        // Equal red and green show that the picture is grey. The quad's own colour has 0.9 against
        // 0.3 there, so an unfiltered image would fail.
        EXPECT_EQ(p[0], p[1]);
    }
    s_DepthToGreyMaterial = nullptr;
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
}

namespace camera_render_gles_tests
{
// A headset whose eyes sit half a unit either side of the camera and see
// through the same orthographic lens; each eye draws into its own texture.
class TwoEyeTextureDevice : public RecordingVRDevice
{
public:
    void SetStereoRenderTarget(IVRCamera* camera, int eye, int) override
    {
        // Recorded before the null check, so an eye started without a camera is still listed.
        eyesStarted.push_back(eye);
        if (camera != nullptr)
        {
            camera->SetVRTargetTexture(eyes[eye]);
            // Each eye has a whole texture to itself, so the viewport covers all of it and not one
            // half of a shared target.
            camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
        }
    }
    Matrix4x4f GetViewMatrix(IVRCamera& camera, int eye) override
    {
        Matrix4x4f shift;
        // The scene moves opposite to the eye: eye 0 gives +0.5 and eye 1 gives -0.5.
        shift.SetTranslate(Vector3f(-(2 * eye - 1) * 0.5f, 0, 0));
        // The shift stands on the left and so applies after the camera's own matrix, along the
        // camera's x axis and not the world's.
        return MultiplyMatrices(shift, camera.GetWorldToCameraMatrix());
    }
    Matrix4x4f GetProjectionMatrix(IVRCamera& camera, int) override
    {
        Matrix4x4f projection;
        // Four units across a 64-pixel texture are 16 pixels per unit, the scale on which the
        // expected columns rest.
        projection.SetOrtho(-2, 2, -2, 2, camera.GetNear(), camera.GetFar());
        return projection;
    }
    void GetCullingParameters(IVRCamera& camera, Matrix4x4f& view, Matrix4x4f& projection, float& separation) override
    {
        view = camera.GetWorldToCameraMatrix();
        // One volume is used to cull for both eyes. Each sees 2 units to either side from an
        // offset of 0.5, so together they reach 2.5, and 3 covers that.
        projection.SetOrtho(-3, 3, -3, 3, camera.GetNear(), camera.GetFar());
        // The full distance between the eyes, twice the half unit used in the view matrices.
        separation = 1.0f;
    }
    // Indexed by eye, 0 or 1. The textures are not owned here and have to be set before the device
    // is used for a render.
    RenderTexture* eyes[2] = {};
    std::vector<int> eyesStarted;
};
}  // namespace camera_render_gles_tests

TEST_F(CameraRenderGLESFreshProcessTest, EachEyeDrawsIntoItsOwnTextureAndSeesTheQuadShiftedAwayFromItsSide)
{
    // Eye textures of 64 pixels across a lens four units wide: the quad of
    // half-size 1 spans 32 pixels, and half a unit of eye offset moves it by
    // 8 pixels, so the left eye (at x -0.5) sees it over [24, 56) and the
    // right eye over [8, 40).
    const int size = 64;
    m_Camera->SetNear(0.1f);
    m_Camera->SetFar(20.0f);
    const Vector3f corners[4] = { Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0) };
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    Mesh* mesh = Keep(MakeColoredMesh("Quad", corners, nullptr, 4, indices, 6));
    const ColorRGBAf quadColor(0.9f, 0.3f, 0.1f, 1.0f);
    Material* material = Keep(Material::CreateMaterial(*Load(SolidShader("Test/EyeQuad", quadColor)), 0));
    GameObject& quad = CreateGameObject("Quad", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_GameObjects.push_back(&quad);
    quad.GetComponentTransform().SetPosition(Vector3f(0, 0, 5));
    quad.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
    MeshRenderer& renderer = *quad.QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(material->GetInstanceID()), 0);

    TwoEyeTextureDevice device;
    // A reference to the pointer, so that the assignment fills the device's own array and not a
    // copy.
    for (RenderTexture*& eye : device.eyes)
    {
        eye = Keep(ProduceForTests<RenderTexture>());
        eye->SetWidth(size);
        eye->SetHeight(size);
        ASSERT_TRUE(eye->Create());
    }
    // The stereo check below depends on this device alone; the test changes no stereo setting on
    // the camera.
    SetIVRDevice(&device);
    ASSERT_TRUE(m_Camera->GetStereoEnabled());
    RenderTexture::SetBackbufferActive();
    GetRenderManager().RenderCameras(0, nullptr);
    // The device lives on this test's stack, so the global pointer is taken back as soon as the
    // render is done.
    SetIVRDevice(nullptr);

    // Each eye is started once, left before right.
    EXPECT_EQ(device.eyesStarted, (std::vector<int>{ 0, 1 }));
    EXPECT_TRUE(m_Camera->GetTargetTexture().IsNull()) << "no eye texture stays the camera's target";
    // The first column of the quad for each eye. Its left edge is at -1, moved to -0.5 for the
    // left eye: (-0.5 + 2) * 16 = 24. For the right eye it is at -1.5, which gives 8.
    const int from[2] = { 24, 8 };
    for (int eye = 0; eye < 2; eye++)
    {
        SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
        std::vector<uint8_t> row(size * 4);
        ASSERT_TRUE(RenderTexture::SetActive(device.eyes[eye]));
        m_Device->GetFramebuffer().Prepare();
        Api().BindFramebuffer(gl::kReadFramebuffer, Api().GetFramebufferBinding(gl::kDrawFramebuffer));
        // One row at mid-height is enough, since the eyes differ only sideways.
        Api().glReadPixels(0, size / 2, size, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        // Columns 12 and 20 are in the quad for the right eye only, 44 and 52 for the left only,
        // 28 and 36 for both, 2 and 60 for neither. Swapped eyes would therefore fail.
        for (int x : { 2, 12, 20, 28, 36, 44, 52, 60 })
        {
            const bool inside = x >= from[eye] && x < from[eye] + 32;
            const ColorRGBAf& expected = inside ? quadColor : kClearColor;
            const uint8_t* p = &row[size_t(x) * 4];
            EXPECT_NEAR(ToByte(expected.r), p[0], 2) << "column " << x << (inside ? " inside" : " outside") << " the quad";
            EXPECT_NEAR(ToByte(expected.g), p[1], 2) << "column " << x;
            EXPECT_NEAR(ToByte(expected.b), p[2], 2) << "column " << x;
        }
    }
    RenderTexture::SetBackbufferActive();
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
}
