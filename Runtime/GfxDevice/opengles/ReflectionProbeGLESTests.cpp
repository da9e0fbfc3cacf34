// A realtime reflection probe on Mesa, in a process of its own: the probe
// at the centre of a mirror sphere renders the demo's two-colour sky and a
// red cube beside the sphere into its 128-pixel cube map through the
// manager, the build writer's "Hidden/Cube*" and "Hidden/BlitCopy" shaders
// convolve and copy it, and a camera draws the sphere with the demo's
// reflective shader. At the ES 3 level (on the default context) the probe
// has its whole mip chain: every level read back keeps level 0's mean
// colour within 2 of 255 per channel while its variance falls level by
// level. On a real ES 2.0 context (the GLES2. run) smoothness is not
// supported: the probe has no mip chain, a convolution does nothing and
// returns 0, and level 0 is presented all the same. On both, the cube map's
// top face is all upper sky and its bottom face all lower sky, and every
// sphere pixel away from an edge shows what the reflected direction, traced
// here from the probe's centre in double precision, meets: the cube, else
// the sky above or below the horizon.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbeConvolution.h"
#include "Runtime/Camera/ReflectionProbeRenderer.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESBuiltFileTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESRenderTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESSceneTestSupport.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/ReferenceVectorMath.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoReflection.h"

namespace reflection_probe_gles_tests
{
// The camera at the origin looks along +z at the sphere; the probe sits at
// the sphere's centre; the cube stands left of the sphere, nearer the camera.
const Vector3f kSphereCentre(0.0f, 0.0f, 4.0f);
const float kSphereRadius = 1.0f;
const Vector3f kCubeCentre(-1.8f, 0.0f, 3.0f);
const float kCubeHalfSize = 0.5f;
const ColorRGBAf kCubeColor(1.0f, 0.2f, 0.2f, 1.0f);
const int kProbeResolution = 128;

using namespace reference_math;

// What the probe sees along a direction from its centre.
enum Seen { kSeenNothing, kSeenCube, kSeenUpperSky, kSeenLowerSky };

bool RayHitsCube(const V3& origin, const V3& direction)
{
    const double o[3] = { origin.x, origin.y, origin.z }, d[3] = { direction.x, direction.y, direction.z };
    const double c[3] = { kCubeCentre.x, kCubeCentre.y, kCubeCentre.z };
    double enter = 0.0, leave = 1e30;
    for (int a = 0; a < 3; ++a)
    {
        const double lo = c[a] - kCubeHalfSize, hi = c[a] + kCubeHalfSize;
        if (std::fabs(d[a]) < 1e-15)
        {
            if (o[a] < lo || o[a] > hi)
                return false;
            continue;
        }
        double t0 = (lo - o[a]) / d[a], t1 = (hi - o[a]) / d[a];
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    return enter <= leave;
}

// Which the camera ray through pixel centre (px, py) of a width × height
// frame reflects off the sphere into; kSeenNothing when it misses it.
Seen SeenInMirror(double px, double py, int width, int height)
{
    const double tanHalf = std::tan(30.0 * M_PI / 180.0);
    const double aspect = double(width) / double(height);
    V3 d{ (2.0 * px / width - 1.0) * tanHalf * aspect, (2.0 * py / height - 1.0) * tanHalf, 1.0 };
    d = d * (1.0 / std::sqrt(Dot(d, d)));
    const V3 centre = FromVector(kSphereCentre);
    const double b = Dot(d, centre), disc = b * b - Dot(centre, centre) + kSphereRadius * kSphereRadius;
    if (disc <= 0.0)
        return kSeenNothing;
    const V3 hit = d * (b - std::sqrt(disc));
    const V3 n = (hit - centre) * (1.0 / kSphereRadius);
    const V3 r = d - n * (2.0 * Dot(d, n));
    if (RayHitsCube(centre, r))
        return kSeenCube;
    return r.y >= 0.0 ? kSeenUpperSky : kSeenLowerSky;
}

uint8_t ToByte(float c) { return uint8_t(std::nearbyint(std::min(1.0f, std::max(0.0f, c)) * 255.0f)); }

// A one-pass solid-colour shader with programs of both levels.
ShaderStoredForm SolidColorShader(const char* name, const ColorRGBAf& color)
{
    char value[96];
    snprintf(value, sizeof(value), "vec4(%.3f, %.3f, %.3f, %.3f)", color.r, color.g, color.b, color.a);
    const std::string es3 = std::string("#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nuniform highp mat4 glstate_matrix_mvp;\n"
                                        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n#ifdef FRAGMENT\n"
                                        "layout(location = 0) out mediump vec4 fragColor;\nvoid main() { fragColor = ") +
                            value + "; }\n#endif\n";
    return MakeShaderStoredForm(name,
                                std::string("Shader \"") + name + "\" { SubShader { Pass { Cull Back " + PassProgramsTextForLevels({{0, 1}}) + " } } }\n",
                                { MakeGLSLProgramRecord(SolidColorProgram(value)), MakeGLSLProgramRecord(es3) });
}

class ReflectionProbeGLESFreshProcessTest : public GLESSceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        GLESDeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The player runs at ES 2.0; the mip chain of probes needs the ES 3 level.
        if (!IsES20OverrideMode())
        {
            ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES3));
        }
        StartScene({"Hidden/CubeBlur", "Hidden/CubeCopy", "Hidden/CubeBlend", "Hidden/BlitCopy"});
        ASSERT_NE(nullptr, GetReflectionProbesPtr());
        m_Quality->SetRealtimeReflectionProbes(true);
        m_Render->SetReflectionBounces(1);
        m_Time->SetClocks(0, 0, 0, 10);
        Material* sky = MaterialOf(MakeDemoTwoColorSkyShaderForm());
        m_Render->SetSkyboxMaterial(PPtr<Material>(sky->GetInstanceID()));

        const DemoCubeMeshData& cube = GetDemoCubeMeshData();
        AddMeshObject("Cube", kCubeCentre, 2.0f * kCubeHalfSize,
                      MakeColoredMesh("Cube", cube.positions, nullptr, kDemoCubeVertexCount, cube.indices, kDemoCubeIndexCount),
                      MaterialOf(SolidColorShader("Test/RedCube", kCubeColor)));
        const BuiltinPrimitiveGeometry sphere = MakeBuiltinSphereGeometry();
        AddMeshObject("Sphere", kSphereCentre, 2.0f * kSphereRadius,
                      MakeColoredMesh("Sphere", sphere.positions.data(), nullptr, int(sphere.positions.size()), sphere.indices.data(),
                                      int(sphere.indices.size())),
                      MaterialOf(MakeDemoReflectiveShaderForm()));

        GameObject& probeObject = CreateGameObject("Probe", "Transform", "ReflectionProbe", nullptr);
        m_GameObjects.push_back(&probeObject);
        probeObject.GetComponentTransform().SetPosition(kSphereCentre);
        m_Probe = probeObject.QueryComponent<ReflectionProbe>();
        m_Probe->SetResolution(kProbeResolution);
        m_Probe->SetHDR(false);
        m_Probe->SetBoxSize(Vector3f(20.0f, 20.0f, 20.0f));
        m_Probe->SetRefreshMode(ReflectionProbe::kRefreshViaScripting);
        m_Probe->SetMode(ReflectionProbe::kModeRealtime);

        GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
        m_GameObjects.push_back(&cameraObject);
        m_Camera = cameraObject.QueryComponent<Camera>();
        m_Camera->SetFov(60.0f);
        m_Camera->SetNear(0.3f);
        m_Camera->SetFar(100.0f);
        m_Camera->SetClearFlags(Camera::kClearSolidColor);
        m_Camera->SetBackgroundColor(ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f));
    }
    void TearDown() override
    {
        DestroySceneObjects();
        if (ReflectionProbes* probes = GetReflectionProbesPtr())
        {
            probes->CleanupRendererPool(true);
            probes->UpdateSampleData();
        }
        m_Slots.clear();
        // The kept cube-pass materials would outlive their shaders, which go
        // with the reader.
        CleanupCubePassMaterials();
        StopScene();
    }

    Material* MaterialOf(const ShaderStoredForm& form) { return Keep(Material::CreateMaterial(*Load(form), 0)); }

    void AddMeshObject(const char* name, const Vector3f& position, float scale, Mesh* mesh, Material* material)
    {
        Keep(mesh);
        GameObject& gameObject = CreateGameObject(name, "Transform", "MeshFilter", "MeshRenderer", nullptr);
        m_GameObjects.push_back(&gameObject);
        gameObject.GetComponentTransform().SetPosition(position);
        gameObject.GetComponentTransform().SetLocalScale(Vector3f(scale, scale, scale));
        gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
        MeshRenderer& renderer = *gameObject.QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(material->GetInstanceID()), 0);
    }

    // One refresh of the whole probe in the next manager update, as a script asks for it.
    void RefreshProbe()
    {
        const int id = m_Probe->ScheduleRender(ReflectionProbe::kTimeSlicingNone, PPtr<RenderTexture>(), true);
        m_Time->SetClocks(0, 0, 0, 11);
        GetReflectionProbes().Update();
        ASSERT_TRUE(m_Probe->IsFinishedRendering(id));
    }

    // Every texel of the six faces of one level, RGBA, face after face.
    std::vector<uint8_t> ReadLevel(RenderTexture* texture, int level)
    {
        const int size = std::max(1, texture->GetWidth() >> level);
        std::vector<uint8_t> texels(size_t(size) * size * 4 * 6);
        for (int face = 0; face < 6; ++face)
        {
            EXPECT_TRUE(RenderTexture::SetActive(texture, level, face));
            // Targets bind lazily and only for drawing at the ES 3 level.
            m_Device->GetFramebuffer().Prepare();
            Api().BindFramebuffer(gl::kReadFramebuffer, Api().GetFramebufferBinding(gl::kDrawFramebuffer));
            Api().glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, &texels[size_t(face) * size * size * 4]);
        }
        RenderTexture::SetBackbufferActive();
        return texels;
    }

    ReflectionProbe* m_Probe = nullptr;
    Camera* m_Camera = nullptr;
};

struct LevelStatistics
{
    double mean[3];
    double variance;
};

LevelStatistics Statistics(const std::vector<uint8_t>& texels)
{
    LevelStatistics s = {};
    const size_t count = texels.size() / 4;
    for (int c = 0; c < 3; ++c)
    {
        double sum = 0.0, squares = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            sum += texels[i * 4 + c];
            squares += double(texels[i * 4 + c]) * texels[i * 4 + c];
        }
        s.mean[c] = sum / double(count);
        s.variance += squares / double(count) - s.mean[c] * s.mean[c];
    }
    return s;
}
}  // namespace reflection_probe_gles_tests
using namespace reflection_probe_gles_tests;

TEST_F(ReflectionProbeGLESFreshProcessTest, TheProbeCapturesTheSkyAndTheCubeAndTheChainKeepsTheMeanWhileItSmooths)
{
    const bool smoothness = !IsES20OverrideMode();
    ASSERT_EQ(smoothness, ReflectionProbes::IsSmoothnessSupported());
    RefreshProbe();
    ASSERT_FALSE(HasFatalFailure());
    RenderTexture* texture = m_Probe->GetRealtimeTexture();
    ASSERT_NE(nullptr, texture);
    ASSERT_EQ(texture, m_Probe->GetTexture()) << "the presented result is what the probe is sampled with";
    EXPECT_EQ(kProbeResolution, texture->GetWidth());
    EXPECT_EQ(smoothness, texture->GetMipMap());

    // The pooled renderer's own texture convolves only with a mip chain.
    ASSERT_EQ(1u, GetReflectionProbes().GetRendererPool().size());
    ProbeRenderer& renderer = *GetReflectionProbes().GetRendererPool()[0];
    EXPECT_TRUE(renderer.IsFree()) << "presenting returned the renderer";
    EXPECT_EQ(smoothness ? 1 : 0, renderer.Convolve());

    // Level 0: the top face is the upper sky, the bottom face the lower one.
    const std::vector<uint8_t> level0 = ReadLevel(texture, 0);
    const uint8_t upper[3] = { ToByte(kDemoReflectionSkyUpper.r), ToByte(kDemoReflectionSkyUpper.g), ToByte(kDemoReflectionSkyUpper.b) };
    const uint8_t lower[3] = { ToByte(kDemoReflectionSkyLower.r), ToByte(kDemoReflectionSkyLower.g), ToByte(kDemoReflectionSkyLower.b) };
    const size_t faceTexels = size_t(kProbeResolution) * kProbeResolution;
    for (int face : { 2, 3 })
    {
        const uint8_t* expected = face == 2 ? upper : lower;
        int wrong = 0;
        for (size_t i = 0; i < faceTexels; ++i)
        {
            const uint8_t* texel = &level0[(face * faceTexels + i) * 4];
            for (int c = 0; c < 3; ++c)
                wrong += std::abs(int(texel[c]) - int(expected[c])) > 1 ? 1 : 0;
        }
        EXPECT_EQ(0, wrong) << "face " << face;
    }
    int red = 0;
    for (size_t i = 0; i < level0.size(); i += 4)
        red += level0[i] == ToByte(kCubeColor.r) && level0[i + 1] == ToByte(kCubeColor.g) ? 1 : 0;
    EXPECT_GT(red, 100) << "the cube is in the capture";

    if (!smoothness)
        return;
    const LevelStatistics first = Statistics(level0);
    double previousVariance = first.variance;
    for (int level = 1; (kProbeResolution >> level) > 0; ++level)
    {
        const LevelStatistics s = Statistics(ReadLevel(texture, level));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(first.mean[c], s.mean[c], 2.0) << "level " << level << " channel " << c;
        // Both the two-texel and the one-texel level read the chain's
        // coarsest level (glossiness read level 7): the two-texel texels
        // filter across face edges, the single texel is its face's own, so
        // only the last step may rise; it stays below level 0.
        if ((kProbeResolution >> level) > 1)
            EXPECT_LT(s.variance, previousVariance) << "level " << level;
        else
            EXPECT_LT(s.variance, first.variance) << "level " << level;
        previousVariance = s.variance;
    }
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ReflectionProbeGLESFreshProcessTest, TheMirrorSphereShowsWhatItsReflectedDirectionsMeet)
{
    RefreshProbe();
    ASSERT_FALSE(HasFatalFailure());
    GetReflectionProbes().UpdateSampleData();
    m_Camera->StandaloneRender(0, nullptr, KorviStr());
    std::vector<uint8_t> pixels(size_t(m_Width) * m_Height * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    const uint8_t expected[4][3] = { { 0, 0, 0 },
                                     { ToByte(kCubeColor.r), ToByte(kCubeColor.g), ToByte(kCubeColor.b) },
                                     { ToByte(kDemoReflectionSkyUpper.r), ToByte(kDemoReflectionSkyUpper.g), ToByte(kDemoReflectionSkyUpper.b) },
                                     { ToByte(kDemoReflectionSkyLower.r), ToByte(kDemoReflectionSkyLower.g), ToByte(kDemoReflectionSkyLower.b) } };
    int compared[4] = { 0, 0, 0, 0 }, wrong = 0;
    std::string firstWrong;
    for (int y = 3; y < m_Height - 3; ++y)
        for (int x = 3; x < m_Width - 3; ++x)
        {
            const Seen seen = SeenInMirror(x + 0.5, y + 0.5, m_Width, m_Height);
            if (seen == kSeenNothing)
                continue;
            // Only pixels whose neighbours three pixels away see the same.
            bool inside = true;
            for (int dy = -3; dy <= 3 && inside; dy += 3)
                for (int dx = -3; dx <= 3 && inside; dx += 3)
                    inside = SeenInMirror(x + dx + 0.5, y + dy + 0.5, m_Width, m_Height) == seen;
            if (!inside)
                continue;
            compared[seen]++;
            const uint8_t* actual = &pixels[(size_t(y) * m_Width + x) * 4];
            bool same = true;
            for (int c = 0; c < 3; ++c)
                same &= std::abs(int(actual[c]) - int(expected[seen][c])) <= 2;
            if (!same && wrong++ == 0)
                firstWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + " (" + std::to_string(seen) + "): " +
                             std::to_string(actual[0]) + "," + std::to_string(actual[1]) + "," + std::to_string(actual[2]);
        }
    EXPECT_GT(compared[kSeenUpperSky], 200);
    EXPECT_GT(compared[kSeenLowerSky], 200);
    EXPECT_GT(compared[kSeenCube], 10) << "the cube shows in the mirror";
    EXPECT_EQ(0, wrong) << firstWrong;
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}
