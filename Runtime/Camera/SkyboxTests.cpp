// The skybox on the recording null device: the generated cube and sphere,
// the face table, which passes draw on which mesh, the matrices the sky is
// drawn with, the sun values, and the cached buffers' life (loss, release).
// Materials use shaders parsed from text with programs the null device
// accepts; a recorder keeps what the device held at every draw.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Shaders/FakeShaderBuilder.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
        // What the device held when a draw came.
    struct SkyDraw
    {
        // Copied at the moment of the draw: RenderSkybox puts the device's matrices back before it
        // returns, so reading them afterwards would miss the ones the sky used.
        Matrix4x4f world, projection;
        uint32_t stride = 0, firstVertex = 0, vertexCount = 0;
        // Not owned and compared only by address, never dereferenced, so it may outlive the buffer
        // it names.
        GfxBuffer* buffer = nullptr;
    };

    // Takes a snapshot of the device's state, then passes the draw on unchanged to the null
    // device, so recording does not alter what the tested code sees.
    class SkyDrawRecorder : public GfxDeviceNull
    {
    public:
        void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* streams, int streamCount, const DrawBuffersRange* ranges,
                         int rangeCount, VertexDeclaration* decl, const ChannelAssigns& channels) override
        {
            SkyDraw draw;
            draw.world = GetWorldMatrix();
            draw.projection = GetProjectionMatrix();
            draw.stride = streamCount > 0 ? streams[0].stride : 0;
            draw.buffer = streamCount > 0 ? streams[0].buffer : nullptr;
            // Only stream 0 and range 0 are kept. A draw with several ranges is still one entry,
            // so draws.size() counts DrawBuffers calls, not ranges; a draw without ranges keeps
            // the zero defaults.
            if (rangeCount > 0)
            {
                draw.firstVertex = ranges[0].firstVertex;
                draw.vertexCount = ranges[0].vertexCount;
            }
            draws.push_back(draw);
            GfxDeviceNull::DrawBuffers(indexBuf, streams, streamCount, ranges, rangeCount, decl, channels);
        }
        // Grows until a test clears it. Tests that render in a loop clear it before each render,
        // or the counts would add up over the cases.
        std::vector<SkyDraw> draws;
    };

    // One sub-shader with a pass per light mode.
    std::string ShaderOf(const std::vector<int>& passes)
    {
        // Passes keep the order of the list and repeats are kept, so six equal modes give six
        // separate passes, which the cube case depends on.
        FakeShaderDesc desc;
        desc.name = "Test/Sky";
        desc.subShaders.resize(1);
        for (int mode : passes)
        {
            FakePass pass;
            pass.lightMode = mode;
            desc.subShaders[0].passes.push_back(pass);
        }
        return BuildFakeShaderText(desc);
    }

    class SkyboxTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            SetGfxDevice(&m_Recorder);
            // Set before the first MakeShader, so that the error shader below is parsed with the
            // quiet factory too.
            SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
            m_Error = MakeShader(ShaderOf({Prismel::kLightModeAlways}));
            Shader::SetDefaultShaderForTests(m_Error);
        }
        void TearDown() override
        {
            // Must run while the recorder is still the current device: the cache deletes only
            // buffers of the current device and merely forgets others.
            SkyboxGenerator::ReleaseSkyboxVertexBuffers();
            // The sun and the disable flag are static and outlive the fixture; without these
            // resets a sun test would change the sky of the tests after it.
            Skybox::SetSunForTests(nullptr, nullptr);
            Skybox::m_DisableSun = false;
            // Newest first, so the error shader, the first asset SetUp makes, is the last to go.
            for (auto it = m_Assets.rbegin(); it != m_Assets.rend(); ++it)
                DestroySingleObject(*it);
            Shader::SetDefaultShaderForTests(nullptr);
            SetGpuProgramFactory(nullptr);
            CameraTestBase::TearDown();
        }
        Shader* MakeShader(const std::string& text)
        {
            Shader* shader = MakeShaderObject<Shader>();
            // Listed before the text is parsed, so TearDown destroys the shader whatever the parse
            // gives.
            m_Assets.push_back(shader);
            shader->SetScript(core::string(text.c_str()));
            return shader;
        }
        // Each call adds two assets, the material and a shader of its own; TearDown destroys both,
        // so tests never delete them.
        Material* MakeSky(const std::vector<int>& passes)
        {
            Material* material = MakeShaderObject<Material>();
            m_Assets.push_back(material);
            material->Reset();
            material->SetShader(MakeShader(ShaderOf(passes)));
            return material;
        }
        Camera& MakeSkyCamera(float farPlane)
        {
            Camera& camera = MakeCamera();
            // Three different non-zero components, so a lost or swapped axis shows in the
            // translation the scaling test reads back.
            camera.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
            camera.SetFar(farPlane);
            return camera;
        }

        // gtest builds a new fixture for each test, so recorded draws and the device's buffer
        // count start from nothing every time.
        SkyDrawRecorder m_Recorder;
        Shader* m_Error = nullptr;
        std::vector<Object*> m_Assets;
    };

    // The mean of the six vertices, although TL and BR occur twice. In a rectangle TL + BR and TR
    // + BL are both twice the centre c, so the sum is 4c + 2c and dividing by 6 gives c. For face
    // 0, x adds up to -1 + 1 + 1 - 1 + 1 - 1 = 0 and z to 6, giving (0, 0, 1).
    Vector3f FaceCentre(const SkyboxGenerator::SixFaceSkyboxVertex* face)
    {
        Vector3f sum = Vector3f::zero;
        for (int i = 0; i < SkyboxGenerator::kSixFaceVerticesPerFace; i++)
            sum += face[i].position;
        return sum / float(SkyboxGenerator::kSixFaceVerticesPerFace);
    }
}

// These sizes are also the strides expected of the draws and the factors of the buffer sizes
// further down; a padded or reordered-with-gaps struct would break all three.
static_assert(sizeof(SkyboxGenerator::SixFaceSkyboxVertex) == 24, "six-face vertices are 24 bytes");
static_assert(sizeof(SkyboxGenerator::CubemapSkyboxVertex) == 28, "sphere vertices are 28 bytes");

TEST(SkyboxGenerator, TheCubeHasSixQuadsInFaceOrderWithTheirTextureCornersAndWhiteVertices)
{
    SkyboxGenerator::SixFaceSkyboxVertex v[SkyboxGenerator::kSixFaceVertexCount];
    SkyboxGenerator::GenerateSixFaceSkyboxVertices(v);
    // Mesh face order: +Z, -Z, +X, -X, +Y, -Y. It differs from the order of the cube face table
    // tested below, so the two must not share an index.
    const Vector3f axes[6] = {Vector3f(0, 0, 1), Vector3f(0, 0, -1), Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, -1, 0)};
    for (int face = 0; face < 6; face++)
    {
        const SkyboxGenerator::SixFaceSkyboxVertex* f = v + face * 6;
        EXPECT_EQ(axes[face], FaceCentre(f)) << "face " << face;
        // (TL, TR, BR), (TL, BR, BL): the first vertex of both triangles is TL at (0, 1).
        EXPECT_EQ(f[0].position, f[3].position);
        EXPECT_EQ(f[2].position, f[4].position);
        // One row per vertex, in the order TL, TR, BR, TL, BR, BL; the second coordinate is 1 at
        // the top edge.
        const float uv[6][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
        for (int i = 0; i < 6; i++)
        {
            EXPECT_EQ(uv[i][0], f[i].uv[0]) << face << "/" << i;
            EXPECT_EQ(uv[i][1], f[i].uv[1]) << face << "/" << i;
            for (int c = 0; c < 4; c++)
                EXPECT_EQ(255, f[i].color[c]);
        }
    }
    // Face 0 spelled out: TL (-1, 1, 1), TR (1, 1, 1), BR (1, -1, 1), BL (-1, -1, 1).
    EXPECT_EQ(Vector3f(-1, 1, 1), v[0].position);
    // The centre and the texture corners would also fit a quad turned about its axis; the
    // positions settle how face 0 is turned.
    EXPECT_EQ(Vector3f(1, 1, 1), v[1].position);
    EXPECT_EQ(Vector3f(1, -1, 1), v[2].position);
    EXPECT_EQ(Vector3f(-1, -1, 1), v[5].position);
}

TEST(SkyboxGenerator, TheSphereHas5040UnitVerticesWithTheirDirectionsAsTextureCoordinatesAndOneWinding)
{
    dynamic_array<SkyboxGenerator::CubemapSkyboxVertex> v(kMemTempAlloc);
    SkyboxGenerator::GenerateCubemapSkyboxVertices(v);
    // Three unshared vertices per triangle: 1680 * 3 = 5040.
    ASSERT_EQ(5040u, v.size()) << "1680 triangles";
    int outward = 0, inward = 0;
    for (size_t i = 0; i < v.size(); i++)
    {
        EXPECT_NEAR(1.0f, Magnitude(v[i].position), 1e-5f) << i;
        EXPECT_EQ(v[i].position, v[i].uv) << i;
        // The AND is 255 only when all four channels are; a single 254 would make it 254.
        EXPECT_EQ(255, v[i].color[0] & v[i].color[1] & v[i].color[2] & v[i].color[3]) << i;
        // The third vertex completes a triangle, so i - 2 and i - 1 are valid here.
        if (i % 3 == 2)
        {
            // The cross product is the triangle's normal and the sum of its corners points from
            // the sphere's centre towards it, so the sign of their dot product tells the winding.
            // Corners (1,0,0), (0,1,0), (0,0,1) give normal (1,1,1), sum (1,1,1) and dot 3:
            // outward. A triangle without area gives 0 and counts as inward.
            const Vector3f& a = v[i - 2].position;
            const Vector3f n = Cross(v[i - 1].position - a, v[i].position - a);
            (Dot(n, a + v[i - 1].position + v[i].position) > 0.0f ? outward : inward)++;
        }
    }
    EXPECT_EQ(0, outward) << "every triangle keeps the octahedron's winding";
    EXPECT_EQ(1680, inward);
}

TEST(SkyboxGenerator, TheCubeFaceBasesAreOrthonormalAndLookAlongTheirAxes)
{
    // Table order: +X, -X, +Y, -Y, +Z, -Z.
    const Vector3f axes[6] = {Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1)};
    for (int face = 0; face < 6; face++)
    {
        const Vector3f* rows = kCubemapOrthoBases[face];
        for (int r = 0; r < 3; r++)
        {
            EXPECT_EQ(1.0f, SqrMagnitude(rows[r])) << face;
            // The next row modulo 3 covers the pairs 0-1, 1-2 and 2-0, so each pair is checked
            // once.
            EXPECT_EQ(0.0f, Dot(rows[r], rows[(r + 1) % 3])) << face;
        }
        // A view looks along its negative z axis, so the third row is opposite to the face's axis:
        // (-1, 0, 0) for face 0.
        EXPECT_EQ(-axes[face], rows[2]) << "the backward row of face " << face;
    }
}

TEST_F(SkyboxTest, ASixPassUnlitMaterialDrawsOneCubeFacePerPassAndAnyOtherMaterialDrawsItsSuitablePassesOnTheSphere)
{
    const int A = Prismel::kLightModeAlways, V = Prismel::kLightModeVertex, FB = Prismel::kLightModeForwardBase;
    const int FA = Prismel::kLightModeForwardAdd, SC = Prismel::kLightModeShadowCaster;
    struct Case
    {
        std::vector<int> passes;
        bool cube;
        int draws;
        const char* why;
    };
    // The cube needs both six passes and every one of them unlit. Case two has six passes but one
    // is forward-base, so it still makes six draws, each of the whole sphere. In the last case the
    // forward-add and shadow-caster passes are skipped, leaving V, FB, V: three draws.
    const Case cases[] = {
        {{A, A, A, A, A, A}, true, 6, "six unlit passes: one face each"},
        {{A, A, A, FB, A, A}, false, 6, "a lit pass makes it a sphere material"},
        {{A, A, A, A, A}, false, 5, "five passes"},
        {{V, FA, SC, FB, V}, false, 3, "only always, vertex and forward-base passes"},
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeSkyCamera(100.0f);
        Material* sky = MakeSky(c.passes);
        m_Recorder.draws.clear();
        Skybox::RenderSkybox(sky, camera);
        ASSERT_EQ(size_t(c.draws), m_Recorder.draws.size()) << c.why;
        for (size_t i = 0; i < m_Recorder.draws.size(); i++)
        {
            const SkyDraw& d = m_Recorder.draws[i];
            if (c.cube)
            {
                EXPECT_EQ(24u, d.stride) << c.why;
                EXPECT_EQ(6u, d.vertexCount) << c.why;
                // The getter returns the cached buffer, so asking after the render gives the same
                // address the draw used.
                EXPECT_EQ(SkyboxGenerator::GetSixFaceSkyboxVB(), d.buffer);
            }
            else
            {
                EXPECT_EQ(28u, d.stride) << c.why;
                EXPECT_EQ(0u, d.firstVertex) << c.why;
                EXPECT_EQ(5040u, d.vertexCount) << c.why;
                EXPECT_EQ(SkyboxGenerator::GetCubemapSkyboxVB(), d.buffer);
            }
        }
        if (c.cube)
        {
            // Pass n draws face n: pass 5 starts at vertex 30 and takes the last six of 36.
            for (size_t face = 0; face < m_Recorder.draws.size(); face++)
                EXPECT_EQ(6u * face, m_Recorder.draws[face].firstVertex) << "face " << face;
        }
    }
    // A null material must simply be accepted; the check is that the call returns.
    Skybox::RenderSkybox(nullptr, MakeSkyCamera(100.0f));
}

TEST_F(SkyboxTest, TheSkyIsScaledToTenFarPlanesAroundTheCameraAndPinnedInFrontOfTheFarPlane)
{
    struct Case
    {
        bool orthographic;
        float farPlane;
    };
    for (const Case& c : {Case{false, 100.0f}, Case{false, 1000.0f}, Case{true, 50.0f}})
    {
        Camera& camera = MakeSkyCamera(c.farPlane);
        camera.SetOrthographic(c.orthographic);
        const Matrix4x4f viewBefore = m_Recorder.GetViewMatrix();
        m_Recorder.draws.clear();
        Skybox::RenderSkybox(MakeSky({Prismel::kLightModeAlways}), camera);
        ASSERT_EQ(1u, m_Recorder.draws.size());
        const SkyDraw& d = m_Recorder.draws[0];
        // A far plane of 100 gives a sky of 1000 units, well beyond the far plane; only the
        // changed depth terms below keep it from being clipped.
        const float scale = c.farPlane * 10.0f;
        EXPECT_FLOAT_EQ(scale, d.world.Get(0, 0));
        EXPECT_FLOAT_EQ(scale, d.world.Get(1, 1));
        EXPECT_FLOAT_EQ(scale, d.world.Get(2, 2));
        EXPECT_EQ(Vector3f(1, 2, 3), Vector3f(d.world.Get(0, 3), d.world.Get(1, 3), d.world.Get(2, 3)));

        const float nearPlane = camera.GetNear() * 0.01f;
        Matrix4x4f expected;
        // The orthographic case starts from the identity instead of the camera's projection; the
        // three depth terms are then replaced in both cases.
        if (c.orthographic)
            expected.SetIdentity();
        else
            camera.GetSkyboxProjectionMatrix(nearPlane, expected);
        // With these terms a perspective point at distance d gets w = d and depth 0.999999 -
        // 1.999999 * near / d. At d = near that is -1; as d grows it approaches 0.999999 but never
        // reaches the far plane at 1. With near 0.001 and d 1000 it is about 0.999997.
        expected.Get(2, 2) = -0.999999f;
        expected.Get(3, 2) = -1.0f;
        expected.Get(2, 3) = nearPlane * -1.999999f;
        // Compared exactly, so the expected terms have to be computed with the same float
        // expressions as the tested code.
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(expected.GetPtr()[i], d.projection.GetPtr()[i]) << "element " << i << " far " << c.farPlane;
        EXPECT_TRUE(CompareApproximately(viewBefore, m_Recorder.GetViewMatrix(), 0.0f)) << "the view stays";
        EXPECT_TRUE(CompareApproximately(Matrix4x4f::identity, m_Recorder.GetWorldMatrix(), 0.0f)) << "the matrices are restored";
    }
}

TEST_F(SkyboxTest, InStereoOnlyTheWorldMatrixBringsTheCubeCornersInsideTheFarPlane)
{
    RecordingVRDevice vr;
    SetIVRDevice(&vr);
    Camera& camera = MakeSkyCamera(200.0f);
    // Without stereo the render would replace the projection, and the checks below would test the
    // wrong path.
    ASSERT_TRUE(camera.GetStereoEnabled());
    Matrix4x4f eyeProjection;
    eyeProjection.SetPerspective(90.0f, 1.0f, 0.1f, 200.0f);
    // Stands for the projection already set for the eye; the render has to leave it alone.
    m_Recorder.SetProjectionMatrix(eyeProjection);
    m_Recorder.draws.clear();
    Skybox::RenderSkybox(MakeSky({Prismel::kLightModeAlways}), camera);
    ASSERT_EQ(1u, m_Recorder.draws.size());
    // 0.57735026 is 1 / sqrt(3), because a corner of the unit cube lies sqrt(3) from its centre.
    // The scale is about 114.3, which puts corners at 198, inside the far plane of 200. The
    // projection is not pinned here, so geometry beyond 200 would be clipped.
    EXPECT_FLOAT_EQ(200.0f * 0.99f * 0.57735026f, m_Recorder.draws[0].world.Get(1, 1));
    EXPECT_TRUE(CompareApproximately(eyeProjection, m_Recorder.draws[0].projection, 0.0f)) << "the eye projection stays";
}

TEST_F(SkyboxTest, TheSunGivesItsDirectionAlwaysAndItsColourUnlessDisabled)
{
    Matrix4x4f sunToWorld;
    // Turns (0, 0, -1), the direction expected without a sun, into (0, -1, 0), so the cases with
    // and without a sun cannot be confused.
    sunToWorld.SetFromToRotation(Vector3f(0, 0, -1), Vector3f(0, -1, 0));
    const ColorRGBAf sunColor(0.5f, 0.25f, 1.0f, 1.0f);
    struct Case
    {
        bool sun;
        bool disable;
        Vector4f direction;
        Vector4f color;
    };
    const Case cases[] = {
        {false, false, Vector4f(0, 0, -1, 0), Vector4f(0, 0, 0, 0)},
        {true, false, Vector4f(0, -1, 0, 0), Vector4f(0.5f, 0.25f, 1.0f, 1.0f)},
        {true, true, Vector4f(0, -1, 0, 0), Vector4f(0, 0, 0, 0)},
    };
    Camera& camera = MakeSkyCamera(100.0f);
    for (const Case& c : cases)
    {
        Skybox::SetSunForTests(c.sun ? &sunColor : nullptr, c.sun ? &sunToWorld : nullptr);
        Skybox::m_DisableSun = c.disable;
        BuiltinShaderParamValues& values = m_Recorder.GetBuiltinParamValues();
        // Filled with nines first, so the later checks prove that SetupSun writes these values on
        // every call, not that they happened to be zero.
        values.vectors[GetBuiltinVectorIndex("korvi_SHAr")] = Vector4f(9, 9, 9, 9);
        values.vectors[GetBuiltinVectorIndex("korvi_SHC")] = Vector4f(9, 9, 9, 9);
        Skybox::SetupSun(camera, m_Recorder);
        const Vector4f direction = values.vectors[GetBuiltinVectorIndex("_WorldSpaceLightPos0")];
        for (int i = 0; i < 4; i++)
        {
            // The direction goes through a rotation and needs a tolerance; the colour must arrive
            // exactly as given.
            EXPECT_NEAR(c.direction[i], direction[i], 1e-6f) << "sun " << c.sun << " disabled " << c.disable;
            EXPECT_EQ(c.color[i], values.vectors[GetBuiltinVectorIndex("_LightColor0")][i]) << "sun " << c.sun << " disabled " << c.disable;
        }
        EXPECT_EQ(Vector4f(0, 0, 0, 0), values.vectors[GetBuiltinVectorIndex("korvi_SHAr")]) << "no ambient probe on the sky";
        EXPECT_EQ(Vector4f(0, 0, 0, 1), values.vectors[GetBuiltinVectorIndex("korvi_SHC")]);
    }
}

TEST_F(SkyboxTest, TheBuffersAreMadeOnceRemadeWhenLostAndDeletedAtRelease)
{
    GfxBuffer* cube = SkyboxGenerator::GetSixFaceSkyboxVB();
    GfxBuffer* sphere = SkyboxGenerator::GetCubemapSkyboxVB();
    ASSERT_NE(nullptr, cube);
    ASSERT_NE(nullptr, sphere);
    EXPECT_EQ(5040, SkyboxGenerator::GetCubemapSkyboxVertexCount());
    // The null buffer keeps its bytes: 36 * 24 = 864 for the cube and 5040 * 28 = 141120 for the
    // sphere.
    EXPECT_EQ(36u * 24u, static_cast<GfxBufferNull*>(cube)->data.size());
    EXPECT_EQ(5040u * 28u, static_cast<GfxBufferNull*>(sphere)->data.size());
    EXPECT_EQ(cube, SkyboxGenerator::GetSixFaceSkyboxVB());
    EXPECT_EQ(2, m_Recorder.GetTotalBufferCount());

    // Marked by hand, and only the sphere, so the cube's buffer has to survive the remake.
    static_cast<GfxBufferNull*>(sphere)->m_Lost = true;
    GfxBuffer* remade = SkyboxGenerator::GetCubemapSkyboxVB();
    // The new address is not compared with the old one, since the allocator may hand out the freed
    // memory again. The count below shows the deletion instead: a leaked buffer would make it 3.
    ASSERT_NE(nullptr, remade);
    EXPECT_FALSE(remade->IsLost());
    EXPECT_EQ(2, m_Recorder.GetTotalBufferCount()) << "the lost buffer was deleted";

    SkyboxGenerator::ReleaseSkyboxVertexBuffers();
    EXPECT_EQ(0, m_Recorder.GetTotalBufferCount());
    EXPECT_NE(nullptr, SkyboxGenerator::GetSixFaceSkyboxVB()) << "made again on next use";

    const MeshVertexFormat* format = SkyboxGenerator::GetCubemapSkyboxVertexFormat();
    EXPECT_EQ(format, SkyboxGenerator::GetCubemapSkyboxVertexFormat());
    EXPECT_EQ(3, format->GetChannels().channels[kShaderChannelTexCoord0].dimension);
    EXPECT_EQ(13u, SkyboxGenerator::GetSixFaceSkyboxVertexFormat()->GetAvailableChannels());
}

TEST_F(SkyboxTest, BuffersOfADeviceThatIsNoLongerCurrentAreForgottenNotUsedOrDeleted)
{
    GfxBuffer* cube = SkyboxGenerator::GetSixFaceSkyboxVB();
    GfxBuffer* sphere = SkyboxGenerator::GetCubemapSkyboxVB();
    ASSERT_NE(nullptr, cube);
    ASSERT_NE(nullptr, sphere);
    {
        // A device made after the first: the first one's buffers may be gone with it.
        SkyDrawRecorder next;
        SetGfxDevice(&next);
        GfxBuffer* nextSphere = SkyboxGenerator::GetCubemapSkyboxVB();
        ASSERT_NE(nullptr, nextSphere);
        // A reliable comparison here, because the first device still holds its buffer and that
        // address cannot be reused.
        EXPECT_NE(sphere, nextSphere);
        EXPECT_EQ(5040, SkyboxGenerator::GetCubemapSkyboxVertexCount());
        // Each buffer is remade only when asked for: the sphere makes the count 1, the cube then
        // makes it 2.
        EXPECT_EQ(1, next.GetTotalBufferCount()) << "made by the current device";
        EXPECT_NE(nullptr, SkyboxGenerator::GetSixFaceSkyboxVB());
        EXPECT_EQ(2, next.GetTotalBufferCount());
        EXPECT_EQ(2, m_Recorder.GetTotalBufferCount()) << "nothing of the first device deleted through another";
        SkyboxGenerator::ReleaseSkyboxVertexBuffers();
        EXPECT_EQ(0, next.GetTotalBufferCount());
        // Leaves a buffer of the second device in the cache on purpose, to go stale when that
        // device is destroyed at the end of the scope.
        EXPECT_NE(nullptr, SkyboxGenerator::GetSixFaceSkyboxVB());
        // Switched back before the second device is destroyed, so the current device never
        // dangles.
        SetGfxDevice(&m_Recorder);
    }
    // Back on the first device, the buffer the gone device made is not released through it.
    SkyboxGenerator::ReleaseSkyboxVertexBuffers();
    EXPECT_EQ(2, m_Recorder.GetTotalBufferCount());
    // The vertex count goes with the buffer: it is 0 until the sphere is made again.
    EXPECT_EQ(0, SkyboxGenerator::GetCubemapSkyboxVertexCount());
    // The cache has forgotten these two and will not delete them, so the test does it through the
    // device that made them.
    m_Recorder.DeleteBuffer(cube);
    m_Recorder.DeleteBuffer(sphere);
}

TEST_F(SkyboxTest, ASkyboxComponentKeepsItsMaterialAndNullClearsIt)
{
    // The null ends the list of component names.
    GameObject& gameObject = CreateGameObject("sky", "Transform", "Skybox", nullptr);
    m_Objects.push_back(&gameObject);
    Skybox* skybox = gameObject.QueryComponent<Skybox>();
    ASSERT_NE(nullptr, skybox);
    EXPECT_TRUE(skybox->GetEnabled());
    EXPECT_EQ(nullptr, skybox->GetMaterial());
    Material* sky = MakeSky({Prismel::kLightModeAlways});
    skybox->SetMaterial(sky);
    EXPECT_EQ(sky, skybox->GetMaterial());
    // Clears only the component's reference; the material stays in m_Assets until TearDown.
    skybox->SetMaterial(nullptr);
    EXPECT_EQ(nullptr, skybox->GetMaterial());
}
