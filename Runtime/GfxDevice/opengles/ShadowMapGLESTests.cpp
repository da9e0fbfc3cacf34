// A directional light's shadow map on Mesa: a floating cube is prepared and
// rendered into the light's 2048 x 2048 map by the engine's shadow code, then
// a ground quad is drawn by a receiver shader that samples the map. At the
// ES 3 level the map is a native shadow map (format 3) read through a
// comparison sampler; on a real ES 2.0 context (the GLES2. run) format 3 is
// unsupported, the map is a plain depth texture (format 1) and the receiver
// compares by hand, as it also does at the player's own ES 2.0 level on the
// default context. The device picks the receiver's variant from its own
// level. The shadowed ground is compared with an analytic projection of the
// cube along the light, computed here in double precision: its area within
// 2 % and its centroid within one pixel; every lit pixel away from the
// shadow's edge equals the same frame drawn without the shadow term.
// The same frame also goes the demo's way: the camera's depth texture of
// the ground, the screen-space mask the engine collects from it and the map
// with the demo's screen-space shadow shader (a hand compare at ES 2.0, a
// comparison sampler at ES 3), and the demo's receiver sampling the mask.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/ShadowImageTestSupport.h"
#include "Runtime/Camera/ShadowMapJobHeader.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/ShadowTestSupport.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/opengles/GLESBuiltFileTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESRenderTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoShadows.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/ReferenceVectorMath.h"

namespace
{
    const int kScreenWidth = 320, kScreenHeight = 180;
    // The ground's colour where lit, and the part of it left in the shadow.
    const float kGroundColor[3] = {0.8f, 0.6f, 0.4f};
    const float kShadowedFraction = 0.25f;

    // The scene: a camera above and behind the cube looking down at it, the
    // cube floating above the ground, the light shining down and sideways.
    const Vector3f kCameraPosition(0.0f, 5.0f, -4.0f);
    const float kCameraPitchDegrees = 35.0f;
    const Vector3f kCubeCentre(0.0f, 1.2f, 3.0f);
    const float kCubeHalfSize = 0.5f;
    const Vector3f kGroundMin(-6.0f, 0.0f, -2.0f), kGroundMax(6.0f, 0.0f, 10.0f);
    Vector3f LightForward() { return Normalize(Vector3f(0.4f, -1.0f, 0.3f)); }

    // Ground points compared: within this distance of the cube's foot, where
    // the map covers the ground whatever the fit.
    const double kComparedRadius = 4.0;

    using namespace reference_math;

    // Whether the ray from origin along direction meets the axis-aligned box.
    bool RayHitsBox(const V3& origin, const V3& direction, const V3& boxMin, const V3& boxMax)
    {
        const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
        const double lo[3] = {boxMin.x, boxMin.y, boxMin.z}, hi[3] = {boxMax.x, boxMax.y, boxMax.z};
        double enter = 0.0, leave = 1e30;
        for (int a = 0; a < 3; ++a)
        {
            if (std::fabs(d[a]) < 1e-15)
            {
                if (o[a] < lo[a] || o[a] > hi[a])
                    return false;
                continue;
            }
            double t0 = (lo[a] - o[a]) / d[a], t1 = (hi[a] - o[a]) / d[a];
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        return enter <= leave;
    }

    // What the analytic projection says of one pixel.

    // Draws the cube caster's geometry (positions around the origin; the
    // node's world matrix places it).
    struct CubeGeometry
    {
        CubeGeometry()
        {
            for (int i = 0; i < 8; ++i)
            {
                const float s = kCubeHalfSize;
                vertices[i] = PositionColorVertexGLES{(i & 1) ? s : -s, (i & 2) ? s : -s, (i & 4) ? s : -s, {255, 255, 255, 255}};
            }
            const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
            int n = 0;
            for (const auto& f : faces)
            {
                const uint16_t quad[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
                for (uint16_t i : quad)
                    indices[n++] = i;
            }
        }
        PositionColorVertexGLES vertices[8];
        uint16_t indices[36];
    };

    struct DrawBuffers
    {
        DrawBuffers(const void* vertexData, size_t vertexBytes, const uint16_t* indexData, int indexCount)
            : vb(kGfxBufferTargetVertex, vertexData, vertexBytes), ib(kGfxBufferTargetIndex, indexData, size_t(indexCount) * sizeof(uint16_t)),
              indexCount(indexCount), vertexCount(int(vertexBytes / sizeof(PositionColorVertexGLES)))
        {
        }
        void Draw(GfxDevice& device, const ChannelAssigns& channels)
        {
            VertexStreamSource stream;
            stream.buffer = &vb;
            stream.stride = sizeof(PositionColorVertexGLES);
            DrawBuffersRange range;
            range.topology = kPrimitiveTriangles;
            range.indexCount = indexCount;
            range.vertexCount = vertexCount;
            device.DrawBuffers(&ib, &stream, 1, &range, 1, device.GetVertexDeclaration(PositionColorLayoutGLES()), channels);
        }
        TestBufferGLES vb, ib;
        int indexCount, vertexCount;
    };

    DrawBuffers* s_CubeBuffers = nullptr;
    int s_CubeDraws = 0;
    void DrawCubeNode(const RenderNodeQueue&, uint32_t, const ChannelAssigns& channels, int)
    {
        ++s_CubeDraws;
        s_CubeBuffers->Draw(GetGfxDevice(), channels);
    }

    // The receiver's colour: the ground colour, darkened where the map
    // holds something nearer the light. At the ES 3 level the map compares
    // in the sampler; at ES 2.0 the receiver compares with the stored depth.
    // withShadow false: the same arithmetic with the shadow term 1.
    std::string ReceiverProgram(bool es3, bool withShadow)
    {
        const std::string in = es3 ? "in" : "attribute", out = es3 ? "out" : "varying", fragmentIn = es3 ? "in" : "varying";
        std::string atten;
        if (es3)
            atten = withShadow ? "texture(_ShadowMapTexture, c)" : "1.0 + 0.0 * texture(_ShadowMapTexture, c)";
        else
            atten = withShadow ? "(c.z <= texture2D(_ShadowMapTexture, c.xy).r ? 1.0 : 0.0)" : "1.0 + 0.0 * texture2D(_ShadowMapTexture, c.xy).r";
        return std::string(es3 ? "#version 300 es\n" : "") +
               "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n"
               "uniform highp mat4 glstate_matrix_mvp;\n"
               "uniform highp mat4 korvi_ObjectToWorld;\n"
               "uniform highp mat4 korvi_WorldToShadow[4];\n" +
               out + " highp vec4 xlv_SHADOWCOORD;\n"
               "void main() {\n"
               "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
               "  xlv_SHADOWCOORD = korvi_WorldToShadow[0] * (korvi_ObjectToWorld * _glesVertex);\n"
               "}\n"
               "#endif\n"
               "#ifdef FRAGMENT\n"
               "precision highp float;\n"
               "uniform lowp vec4 _Color;\n"
               "uniform highp " + (es3 ? "sampler2DShadow" : "sampler2D") + " _ShadowMapTexture;\n" +
               fragmentIn + " highp vec4 xlv_SHADOWCOORD;\n" +
               (es3 ? "layout(location = 0) out mediump vec4 fragColor;\n" : "") +
               "void main() {\n"
               "  vec3 c = xlv_SHADOWCOORD.xyz / xlv_SHADOWCOORD.w;\n"
               "  float atten = " + atten + ";\n"
               "  " + (es3 ? "fragColor" : "gl_FragData[0]") + " = vec4(_Color.rgb * (" + std::to_string(kShadowedFraction) + " + " +
               std::to_string(1.0f - kShadowedFraction) + " * atten), 1.0);\n"
               "}\n"
               "#endif\n";
    }

    class ShadowMapGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
            // The player runs at ES 2.0; the native shadow map needs the ES 3 level.
            if (!IsES20OverrideMode() && !m_PlayerLevel)
            {
                ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES3));
            }
            m_SavedCaps.reset(new GraphicsCaps(GetGraphicsCaps()));
            // Mesa reports no video memory; a known amount lets the budget rule run.
            GetGraphicsCaps().videoMemoryMB = 512.0f;
            m_Reader.reset(new BuiltFileReaderForTests());
            SetBufferNameResolverGLES(&TestBufferGLES::Resolve);
            m_Scope.reset(new GLESRenderScopeForTests(kScreenWidth, kScreenHeight));
            m_CameraObject = &CreateGameObject("Camera", "Transform", "Camera", nullptr);
            m_Camera = m_CameraObject->QueryComponent<Camera>();
            Transform& transform = *m_CameraObject->QueryComponent<Transform>();
            transform.SetPosition(kCameraPosition);
            const float half = kCameraPitchDegrees * float(M_PI) / 360.0f;
            transform.SetRotation(Quaternionf(std::sin(half), 0.0f, 0.0f, std::cos(half)));
            m_Camera->SetFov(60.0f);
            m_Camera->SetNear(0.3f);
            m_Camera->SetFar(100.0f);
            s_CubeDraws = 0;
        }
        void TearDown() override
        {
            RenderTexture::SetBackbufferActive();
            for (ShadowMapJobHeader* header : m_Headers)
                header->Release();
            for (RenderTexture* rt : m_Temporary)
                GetRenderBufferManager().ReleaseTempBuffer(rt);
            if (m_CameraObject != nullptr)
                DestroyObjectHighLevel(m_CameraObject);
            Shader::HandleShadersWithErrors();
            m_Reader.reset();
            m_Scope.reset();
            SetBufferNameResolverGLES(nullptr);
            if (m_SavedCaps)
                GetGraphicsCaps() = *m_SavedCaps;
            s_CubeBuffers = nullptr;
            GLESDeviceTest::TearDown();
        }

        // The stored form through a built file into a loaded, parsed shader.
        Shader* Load(const ShaderStoredForm& form) { return m_Reader->Load(form); }

        Shader* LoadCasterShader()
        {
            const std::string text = "Shader \"Test/ShadowCaster\" { SubShader { Pass { Tags { \"LightMode\"=\"ShadowCaster\" } Cull Off " +
                                     PassProgramsTextForLevels({{0, 0}}) + " } } }";
            return Load(MakeShaderStoredForm("ShadowCaster", text, {MakeDemoShadowCasterProgramRecord()}));
        }
        // Pass 0 with the shadow term, pass 1 without.
        Shader* LoadReceiverShader()
        {
            const std::string text = "Shader \"Test/ShadowReceiver\" { Properties { _Color (\"Color\", Color) = (1,1,1,1) } SubShader { "
                                     "Pass { Cull Off " + PassProgramsTextForLevels({{0, 1}}) + " } Pass { Cull Off " + PassProgramsTextForLevels({{2, 3}}) + " } } }";
            return Load(MakeShaderStoredForm("ShadowReceiver", text,
                                             {MakeGLSLProgramRecord(ReceiverProgram(false, true)), MakeGLSLProgramRecord(ReceiverProgram(true, true)),
                                              MakeGLSLProgramRecord(ReceiverProgram(false, false)), MakeGLSLProgramRecord(ReceiverProgram(true, false))}));
        }

        ShadowCullData CameraData(float shadowDistance)
        {
            ShadowCullData data;
            SetupShadowCullData(*m_Camera, nullptr, -1, nullptr, data);
            data.shadowDistance = shadowDistance;
            m_Camera->CalculateFrustumPlanes(data.shadowCullPlanes, data.shadowCasterViewMatrix, shadowDistance, data.farPlaneOffset, true);
            return data;
        }

        static ActiveLight Sun() { return MakeShadowTestSun(LightForward(), Vector3f(0, 1, 0)); }

        void AddCubeCaster(ShadowMapJobHeader& header, Shader* caster)
        {
            RenderNode node;
            node.sharedData.transformInfo.worldAABB = AABB(kCubeCentre, Vector3f(kCubeHalfSize, kCubeHalfSize, kCubeHalfSize));
            node.sharedData.transformInfo.worldMatrix.SetTranslate(kCubeCentre);
            node.sharedData.flags.SetShadowCastingMode(kShadowCastingOn);
            node.geometryID = 1;
            node.materialCount = 1;
            node.renderCallback = &DrawCubeNode;
            // The header queue's clean-up releases this reference.
            SharedMaterialData* data = new SharedMaterialData();
            data->shader = caster;
            data->ownerInstanceID = 1;
            m_Infos.push_back(RenderNodeMaterialInfo{data, -1});
            m_SubsetStore.push_back(0);
            node.materials = &m_Infos.back();
            node.subsetIndices = &m_SubsetStore.back();
            header.renderNodeQueue.AddNode(node);
        }

        // Draws the ground with the receiver's pass into target and reads it
        // back (RGBA bytes, bottom row first); a depth-only pass keeps the
        // colour, clears only depth and reads nothing.
        std::vector<uint8_t> DrawGround(Shader* receiver, int passIndex, RenderTexture* texture, const Matrix4x4f& worldToShadow,
                                        RenderTexture* target, bool depthOnly = false)
        {
            GfxDevice& device = *m_Device;
            EXPECT_TRUE(RenderTexture::SetActive(target));
            device.SetViewport(RectInt(0, 0, kScreenWidth, kScreenHeight));
            device.Clear(depthOnly ? unsigned(kGfxClearDepth | kGfxClearStencil) : unsigned(kGfxClearAll), ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
            device.SetViewMatrix(m_Camera->GetWorldToCameraMatrix());
            device.SetProjectionMatrix(m_Camera->GetProjectionMatrix());
            device.SetWorldMatrix(Matrix4x4f::identity);
            device.GetBuiltinParamValues().matrices[kShadowMatWorldToShadow0] = worldToShadow;
            ShaderPropertySheet material(kMemShader);
            material.SetVector(Prismel::FastPropertyName("_Color"), Vector4f(kGroundColor[0], kGroundColor[1], kGroundColor[2], 1.0f));
            material.SetTexture(Prismel::FastPropertyName("_MainTex"), White());
            material.SetTexture(Prismel::FastPropertyName("_ShadowMapTexture"), texture);
            Prismel::Pass* pass = receiver->GetRuntimeShader()->GetActiveSubShader().GetPass(passIndex);
            const ChannelAssigns* channels = pass->ApplyPass(0, &material, *g_SharedPassContext, receiver, passIndex, nullptr, nullptr);
            EXPECT_NE(channels, nullptr);
            if (channels == nullptr)
                return std::vector<uint8_t>();
            const PositionColorVertexGLES ground[4] = {{kGroundMin.x, 0, kGroundMin.z, {255, 255, 255, 255}},
                                                       {kGroundMax.x, 0, kGroundMin.z, {255, 255, 255, 255}},
                                                       {kGroundMax.x, 0, kGroundMax.z, {255, 255, 255, 255}},
                                                       {kGroundMin.x, 0, kGroundMax.z, {255, 255, 255, 255}}};
            // Clockwise seen from above: the demo receiver's caster pass culls back faces.
            const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
            DrawBuffers buffers(ground, sizeof(ground), indices, 6);
            buffers.Draw(device, *channels);
            EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            return depthOnly ? std::vector<uint8_t>() : ReadTarget();
        }

        // One white texel (the demo receiver's texture).
        Texture2D* White()
        {
            if (m_White != nullptr)
                return m_White;
            m_White = NewTexture2D();
            m_Reader->Keep(m_White);
            EXPECT_TRUE(m_White->InitTexture(1, 1, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
            m_White->SetPixel(0, 0, 0, ColorRGBAf(1, 1, 1, 1));
            m_White->Apply(false, false);
            return m_White;
        }

        // The active target's pixels (RGBA bytes, bottom row first).
        std::vector<uint8_t> ReadTarget()
        {
            Texture2D* read = NewTexture2D();
            m_Reader->Keep(read);
            EXPECT_TRUE(read->InitTexture(kScreenWidth, kScreenHeight, kTexFormatRGB24, Texture2D::kNoMipmap, 1, -1));
            read->ReadPixels(0, 0, 0, kScreenWidth, kScreenHeight, 0, 0, false, false);
            std::vector<uint8_t> pixels(size_t(kScreenWidth) * kScreenHeight * 4);
            for (int y = 0; y < kScreenHeight; ++y)
                for (int x = 0; x < kScreenWidth; ++x)
                {
                    const ColorRGBAf c = read->GetPixel(0, x, y);
                    uint8_t* p = &pixels[(size_t(y) * kScreenWidth + x) * 4];
                    p[0] = uint8_t(std::lround(c.r * 255.0f));
                    p[1] = uint8_t(std::lround(c.g * 255.0f));
                    p[2] = uint8_t(std::lround(c.b * 255.0f));
                    p[3] = 255;
                }
            return pixels;
        }

        // The demo's way: the ground's depth into the camera's depth
        // texture (with the demo receiver's caster pass), the mask collected
        // from it and the map by the demo's screen-space shader, then the
        // demo's receiver with and without its mask variant. Gives the map
        // to the mask, which releases it.
        void DrawGroundThroughMask(const ShadowMapJobHeader& header, RenderTexture* shadowMap, RenderTexture* target, std::vector<uint8_t>& shadowed,
                                   std::vector<uint8_t>& unshadowed)
        {
            Shader* receiver = Load(MakeDemoShadowReceiverShader());
            Shader* screenSpace = Load(MakeDemoScreenSpaceShadowsShader());
            ASSERT_TRUE(receiver->IsSupported());
            ASSERT_TRUE(screenSpace->IsSupported());
            GraphicsSettings* graphics = ProduceForTests<GraphicsSettings>();
            m_Reader->Keep(graphics);
            graphics->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader = PPtr<Shader>(screenSpace);
            ManagerSlotScope graphicsSlot(ManagerContext::kGraphicsSettings, graphics);
            CleanupScreenSpaceShadowMaterial();
            // The mask takes the size of the camera being rendered.
            ASSERT_NE(GetRenderManagerPtr(), nullptr);
            std::unique_ptr<Camera, void (*)(Camera*)> current(m_Camera, [](Camera*) { GetRenderManager().SetCurrentCamera(nullptr); });
            GetRenderManager().SetCurrentCamera(m_Camera);

            ShaderPassContext& context = *g_SharedPassContext;
            RenderTexture* depth = GetRenderBufferManager().GetTempBuffer(kScreenWidth, kScreenHeight, RenderTexture::kDepth24,
                                                                          RenderTexture::kFormatDepth, 0, kRTReadWriteLinear, 0, 1);
            ASSERT_NE(depth, nullptr);
            m_Temporary.push_back(depth);
            int casterPass = 0;
            ASSERT_NE(receiver->GetShadowCasterPassToUse(0, casterPass), nullptr);
            m_Device->GetBuiltinParamValues().vectors[kShadowVecLightShadowBias] = Vector4f(0, 0, 0, 0);
            DrawGround(receiver, casterPass, nullptr, Matrix4x4f::identity, depth, true);
            context.properties.SetTexture(Prismel::FastPropertyName("_CameraDepthTexture"), depth);

            // As the forward loop collects a directional light's map.
            m_Camera->SetupRender(context, 0);
            m_Device->GetBuiltinParamValues().matrices[kShadowMatWorldToShadow0] = header.worldToShadow[0];
            SetCascadedShadowShaderParams(header.worldToShadow, header.splits.count, header.splits.distances, header.splitSpheres, context);
            m_Device->GetBuiltinParamValues().vectors[GetBuiltinVectorIndex("_LightShadowData")] = Vector4f(0, 0, 0, 0);
            RenderNodeQueue queue(kMemTempAlloc);
            // The mask's quad is drawn from the device's own buffers.
            SetBufferNameResolverGLES(nullptr);
            RenderTexture* mask = ComputeScreenSpaceShadowMap(*m_Camera, nullptr, shadowMap, kShadowHard, 0, context, queue);
            SetBufferNameResolverGLES(&TestBufferGLES::Resolve);
            m_Temporary.erase(std::find(m_Temporary.begin(), m_Temporary.end(), shadowMap));
            ASSERT_NE(mask, nullptr);
            m_Temporary.push_back(mask);
            EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));

            // The forward loop leaves "SHADOWS_SCREEN" on for the receivers, then turns the shadows off.
            EXPECT_TRUE(context.keywords.IsEnabled(keywords::Create("SHADOWS_SCREEN")));
            shadowed = DrawGround(receiver, 0, mask, Matrix4x4f::identity, target);
            SetNoShadowsKeywords(context);
            unshadowed = DrawGround(receiver, 0, mask, Matrix4x4f::identity, target);
            context.properties.SetTexture(Prismel::FastPropertyName("_CameraDepthTexture"), static_cast<Texture*>(nullptr));
            CleanupScreenSpaceShadowMaterial();
        }

        // The analytic class of every pixel: its camera ray meets the ground
        // near the cube's foot, and from there the way to the light meets
        // the cube (shadowed) or not (lit).
        std::vector<ShadowPixelClass> AnalyticShadow() const
        {
            Matrix4x4f clipToWorld;
            Matrix4x4f::Invert_Full(m_Camera->GetWorldToClipMatrix(), clipToWorld);
            const V3 toLight = FromVector(-LightForward());
            const V3 boxMin = FromVector(kCubeCentre) - V3{kCubeHalfSize, kCubeHalfSize, kCubeHalfSize};
            const V3 boxMax = FromVector(kCubeCentre) + V3{kCubeHalfSize, kCubeHalfSize, kCubeHalfSize};
            std::vector<ShadowPixelClass> classes(size_t(kScreenWidth) * kScreenHeight, kShadowPixelIgnored);
            for (int y = 0; y < kScreenHeight; ++y)
                for (int x = 0; x < kScreenWidth; ++x)
                {
                    const double cx = 2.0 * (x + 0.5) / kScreenWidth - 1.0, cy = 2.0 * (y + 0.5) / kScreenHeight - 1.0;
                    double p[2][3];
                    for (int k = 0; k < 2; ++k)
                    {
                        const double clip[4] = {cx, cy, k == 0 ? -1.0 : 1.0, 1.0};
                        double w = 0.0;
                        for (int c = 0; c < 4; ++c)
                            w += double(clipToWorld.Get(3, c)) * clip[c];
                        for (int r = 0; r < 3; ++r)
                        {
                            double v = 0.0;
                            for (int c = 0; c < 4; ++c)
                                v += double(clipToWorld.Get(r, c)) * clip[c];
                            p[k][r] = v / w;
                        }
                    }
                    const V3 nearPoint{p[0][0], p[0][1], p[0][2]}, farPoint{p[1][0], p[1][1], p[1][2]};
                    const V3 ray = farPoint - nearPoint;
                    if (ray.y >= 0.0)
                        continue;
                    const V3 ground = nearPoint + ray * (-nearPoint.y / ray.y);
                    const double dx = ground.x - kCubeCentre.x, dz = ground.z - kCubeCentre.z;
                    if (dx * dx + dz * dz > kComparedRadius * kComparedRadius)
                        continue;
                    classes[size_t(y) * kScreenWidth + x] = RayHitsBox(ground, toLight, boxMin, boxMax) ? kShadowPixelShadowed : kShadowPixelLit;
                }
            return classes;
        }

        // The receiver samples the map itself, or the demo's receiver samples the mask.
        enum ReceiverPath { kSamplesTheMap, kSamplesTheMask };
        void ExpectTheCubesShadowOnTheGround(ReceiverPath path);

        // Keep the player's ES 2.0 level on Mesa's ES 3.2 context.
        bool m_PlayerLevel = false;
        std::unique_ptr<GraphicsCaps> m_SavedCaps;
        std::unique_ptr<BuiltFileReaderForTests> m_Reader;
        std::unique_ptr<GLESRenderScopeForTests> m_Scope;
        GameObject* m_CameraObject = nullptr;
        Camera* m_Camera = nullptr;
        Texture2D* m_White = nullptr;
        std::vector<ShadowMapJobHeader*> m_Headers;
        std::vector<RenderTexture*> m_Temporary;
        std::deque<RenderNodeMaterialInfo> m_Infos;
        std::deque<int32_t> m_SubsetStore;
    };

    // Writes an image of the failing frame for a look (PPM, top row first).
    void WriteImage(const std::string& path, const std::vector<uint8_t>& rgba)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return;
        std::fprintf(f, "P6\n%d %d\n255\n", kScreenWidth, kScreenHeight);
        for (int y = kScreenHeight - 1; y >= 0; --y)
            for (int x = 0; x < kScreenWidth; ++x)
                std::fwrite(&rgba[(size_t(y) * kScreenWidth + x) * 4], 1, 3, f);
        std::fclose(f);
    }

    class ShadowMapAtPlayerLevelGLESTest : public ShadowMapGLESTest
    {
    protected:
        void SetUp() override
        {
            if (IsES20OverrideMode())
                GTEST_SKIP() << "the plain test runs at ES 2.0 here";
            m_PlayerLevel = true;
            ShadowMapGLESTest::SetUp();
        }
        void TearDown() override
        {
            if (!IsES20OverrideMode())
                ShadowMapGLESTest::TearDown();
        }
    };
}

TEST_F(ShadowMapGLESTest, ACubesShadowDarkensTheGroundWhereTheLightProjectsIt)
{
    ExpectTheCubesShadowOnTheGround(kSamplesTheMap);
}

TEST_F(ShadowMapGLESTest, TheScreenSpaceMaskCarriesTheCubesShadowToTheDemosReceiver)
{
    ExpectTheCubesShadowOnTheGround(kSamplesTheMask);
}

// What the player itself does on Mesa's default context: a depth texture and the hand compare.
TEST_F(ShadowMapAtPlayerLevelGLESTest, ACubesShadowDarkensTheGroundAtTheES2LevelOnAnES3Context)
{
    ASSERT_EQ(kGfxLevelES2, m_Device->GetApi().GetLevel());
    ExpectTheCubesShadowOnTheGround(kSamplesTheMap);
}

// The demo's own way at the player's level: the mask compares by hand.
TEST_F(ShadowMapAtPlayerLevelGLESTest, TheScreenSpaceMaskCarriesTheShadowAtTheES2LevelOnAnES3Context)
{
    ASSERT_EQ(kGfxLevelES2, m_Device->GetApi().GetLevel());
    ExpectTheCubesShadowOnTheGround(kSamplesTheMask);
}

void ShadowMapGLESTest::ExpectTheCubesShadowOnTheGround(ReceiverPath path)
{
    Shader* caster = LoadCasterShader();
    Shader* receiver = LoadReceiverShader();
    ASSERT_TRUE(caster->IsSupported());
    ASSERT_TRUE(receiver->IsSupported());

    const bool es2 = m_Device->GetApi().GetLevel() == kGfxLevelES2;
    const int expectedFormat = es2 ? int(RenderTexture::kFormatDepth) : int(RenderTexture::kFormatShadowMap);
    EXPECT_EQ(!es2, GetGraphicsCaps().SupportsRenderTextureFormat(RenderTexture::kFormatShadowMap));
    EXPECT_TRUE(CheckPlatformSupportsShadows());
    // Soft shadows need more than an ES 2.0 device, whatever the settings allow.
    EXPECT_EQ(!es2, GetSoftShadowsEnabled(true, true, 2, 20.0f));

    ShadowMapPrepareSettings settings;
    settings.qualityShadowResolution = 3;
    settings.cascades.cascades = 1;
    settings.cascades.tierCascades = true;
    settings.hasShadows = true;
    settings.qualityShadows = 1;
    settings.qualityShadowDistance = 20.0f;
    const MinMaxAABB receivers(kGroundMin - Vector3f(0, 0.01f, 0), kGroundMax);
    const ShadowCullData camera = CameraData(20.0f);
    ShadowMapJobHeader* header = CreateShadowMapJobHeader(camera, Sun(), nullptr, receivers, settings, GetGraphicsCaps());
    ASSERT_NE(header, nullptr);
    m_Headers.push_back(header);
    EXPECT_EQ(2048, header->width);
    EXPECT_EQ(2048, header->height);
    EXPECT_EQ(expectedFormat, header->format);

    CubeGeometry cube;
    DrawBuffers cubeBuffers(cube.vertices, sizeof(cube.vertices), cube.indices, 36);
    s_CubeBuffers = &cubeBuffers;
    AddCubeCaster(*header, caster);
    ExecuteShadowMapPrepareJob(*header);
    ASSERT_EQ(1u, header->casters.size());

    m_Device->BeginFrame();
    RenderTexture* shadowMap = RenderShadowMaps(header, *g_SharedPassContext);
    ASSERT_NE(shadowMap, nullptr);
    m_Temporary.push_back(shadowMap);
    EXPECT_EQ(1, s_CubeDraws);
    EXPECT_EQ(2048, shadowMap->GetWidth());
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    RenderTexture* target = GetRenderBufferManager().GetTempBuffer(kScreenWidth, kScreenHeight, RenderTexture::kDepth24, 0, 0,
                                                                     kRTReadWriteLinear, 0, 1);
    ASSERT_NE(target, nullptr);
    m_Temporary.push_back(target);
    std::vector<uint8_t> shadowed, unshadowed;
    if (path == kSamplesTheMap)
    {
        shadowed = DrawGround(receiver, 0, shadowMap, header->worldToShadow[0], target);
        unshadowed = DrawGround(receiver, 1, shadowMap, header->worldToShadow[0], target);
    }
    else
        DrawGroundThroughMask(*header, shadowMap, target, shadowed, unshadowed);
    m_Device->EndFrame();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(shadowed.size(), size_t(kScreenWidth) * kScreenHeight * 4);
    ASSERT_EQ(unshadowed.size(), shadowed.size());

    const float shadowedFraction = path == kSamplesTheMap ? kShadowedFraction : kDemoShadowedBrightness;
    const std::vector<ShadowPixelClass> expected = AnalyticShadow();
    const ShadowImageTally tally = TallyShadowImage(expected, kScreenWidth, kScreenHeight, shadowed, unshadowed, shadowedFraction);
    ExpectShadowWhereProjected(tally, 200.0, 2000, 100);
    if (HasFailure())
    {
        const std::string base = std::string("/tmp/korvi-shadow-") + (es2 ? "es2" : "es3") + (path == kSamplesTheMap ? "" : "-mask");
        WriteImage(base + "-actual.ppm", shadowed);
        WriteImage(base + "-unshadowed.ppm", unshadowed);
        std::vector<uint8_t> reference(shadowed.size(), 0);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const float f = expected[i] == kShadowPixelShadowed ? shadowedFraction : 1.0f;
            for (int c = 0; c < 3; ++c)
                reference[i * 4 + c] = expected[i] == kShadowPixelIgnored ? 0 : uint8_t(std::lround(255.0f * kGroundColor[c] * f));
        }
        WriteImage(base + "-expected.ppm", reference);
        ADD_FAILURE() << "images: " << base << "-{actual,unshadowed,expected}.ppm; area " << tally.actualArea << " against " << tally.expectedArea;
    }
}
