// Terrains drawn by a full camera render on Mesa (both context levels), the
// screen read back. Seams: two neighbouring terrains of rough heights meet
// along a shared edge, the near one drawn fine and the far one coarse, so
// the patches either side of the edge are of different levels; a camera
// that sees only terrain shows no pixel of the clear colour, so the coarse
// side's stitched edge closes every gap. Lighting: a flat one-layer terrain
// under a directional light reads back the layer's colour times the light's
// colour and the cosine of the light's height, worked out here from the
// light's pitch, not from the engine's rotations; near through the splat
// materials, beyond the base-map distance through the base map.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESSceneTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoTerrain.h"

namespace terrain_render_gles_tests
{
const ColorRGBAf kClearColor(1.0f, 0.0f, 1.0f, 1.0f);
const float kDegrees = 3.14159265358979323846f / 180.0f;

// After the demo's vertex stage: the albedo lit by the main directional
// light, nothing else, so the read-back colour is a plain Lambert term.
std::string LambertFragmentStage(const char* albedo)
{
    return std::string("#ifdef FRAGMENT\n"
                       "precision highp float;\n"
                       "uniform highp vec4 _WorldSpaceLightPos0;\n"
                       "uniform highp vec4 _LightColor0;\n"
                       "uniform sampler2D _Control;\n"
                       "uniform sampler2D _Splat0;\n"
                       "uniform sampler2D _MainTex;\n"
                       "varying highp vec3 xlv_NORMAL;\n"
                       "varying highp vec2 xlv_TEXCOORD0;\n"
                       "void main() {\n"
                       "  float lambert = max(0.0, dot(normalize(xlv_NORMAL), normalize(_WorldSpaceLightPos0.xyz)));\n"
                       "  vec3 albedo = ") + albedo + ";\n"
                       "  gl_FragData[0] = vec4(albedo * _LightColor0.rgb * lambert, 1.0);\n"
                       "}\n"
                       "#endif\n";
}

// The shaders the legacy diffuse material type names: the first and add
// passes light the first layer under the first alphamap channel (the add
// pass blends additively, as it would), the base pass the base map.
std::vector<ShaderStoredForm> TerrainShaders()
{
    const Terrain::ShaderNames names = Terrain::GetShaderNames(Terrain::kBuiltInLegacyDiffuse);
    const std::string properties =
        "Properties { _Control (\"Control\", 2D) = \"red\" {} _Splat0 (\"Layer 0\", 2D) = \"white\" {} _MainTex (\"BaseMap\", 2D) = \"white\" {} } ";
    const std::string pass = "Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back ";
    const char* const layer = "texture2D(_Control, xlv_TEXCOORD0).r * texture2D(_Splat0, xlv_TEXCOORD0).rgb";
    const char* const base = "texture2D(_MainTex, xlv_TEXCOORD0).rgb";
    auto shader = [&](const char* name, const std::string& queue, const std::string& state, const char* albedo) {
        return MakeShaderStoredForm(name, std::string("Shader \"") + name + "\" { " + properties + "SubShader { Tags { \"Queue\"=\"" + queue + "\" } " +
                                              pass + state + PassProgramsText(0) + " } } }\n",
                                    { MakeGLSLProgramRecord(std::string(kDemoTerrainVertexStage) + LambertFragmentStage(albedo)) });
    };
    return { shader(names.splat, "Geometry-100", "", layer), shader(names.addPass, "Geometry-99", "ZWrite Off ZTest LEqual Blend One One ", layer),
             shader(names.base, "Geometry", "", base) };
}

// A value in [0, 1) from a sample's world coordinates, the same on both
// terrains where they share samples.
float Rough(int worldX, int worldZ)
{
    uint32_t h = uint32_t(worldX) * 73856093u ^ uint32_t(worldZ) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xFFFF) / 65536.0f;
}

class TerrainRenderGLESTest : public GLESSceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        GLESDeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        StartScene({});
        for (const ShaderStoredForm& form : TerrainShaders())
            m_Mapper->AddShader(*Load(form));
        m_PreviousTerrains = GetITerrainManager();
        m_Terrains.reset(new TerrainManager());
        SetITerrainManager(m_Terrains.get());

        GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
        m_GameObjects.push_back(&cameraObject);
        m_Camera = cameraObject.QueryComponent<Camera>();
        m_Camera->SetClearFlags(Camera::kClearSolidColor);
        m_Camera->SetBackgroundColor(kClearColor);
        m_Camera->SetFov(60.0f);

        GameObject& sunObject = CreateGameObject("Sun", "Transform", "Light", nullptr);
        m_GameObjects.push_back(&sunObject);
        m_Sun = sunObject.QueryComponent<Light>();
        m_Sun->SetType(kLightDirectional);
        m_Sun->SetShadowType(kShadowNone);
        m_Sun->SetIntensity(1.0f);
    }
    void TearDown() override
    {
        m_Objects.DestroyAll();
        for (Texture2D* texture : m_Textures)
            DestroySingleObject(texture);
        DestroySceneObjects();
        Terrain::FreeRetiredRenderers(true);
        SetITerrainManager(m_PreviousTerrains);
        m_Terrains.reset();
        StopScene();
    }

    void Place(GameObject& gameObject, const Vector3f& position, const Vector3f& eulerDegrees)
    {
        gameObject.GetComponentTransform().SetPosition(position);
        gameObject.GetComponentTransform().SetRotation(EulerToQuaternion(eulerDegrees * kDegrees));
    }

    // This process builds no message tables for lights: the light takes its
    // new rotation as it joins the light manager again.
    void TurnSun(const Vector3f& eulerDegrees)
    {
        Place(m_Sun->GetGameObject(), Vector3f(0, 50, 0), eulerDegrees);
        m_Sun->SetEnabled(false);
        m_Sun->SetEnabled(true);
    }

    // A terrain of one layer of one colour, its samples from `height` of
    // their world coordinates, drawn with its splat materials at any distance.
    Terrain& MakeTerrain(const Vector3f& position, int resolution, const Vector3f& size, const ColorRGBA32& layerColour,
                         const std::function<float(int, int)>& height)
    {
        TerrainData& data = m_Objects.MakeTerrainData(resolution, size);
        const int stepX = int(size.x) / (resolution - 1), stepZ = int(size.z) / (resolution - 1);
        FillHeights(data.GetHeightmap(), [&](int x, int z) { return height(int(position.x) + x * stepX, int(position.z) + z * stepZ); });
        Texture2D* layerTexture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        layerTexture->Reset();
        m_Textures.push_back(layerTexture);
        EXPECT_TRUE(layerTexture->InitTexture(4, 4, kTexFormatRGBA32, 0));
        std::vector<ColorRGBA32> pixels(16, layerColour);
        layerTexture->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
        layerTexture->Apply(false, false);
        std::vector<SplatPrototype> layers(1);
        layers[0].texture = PPtr<Texture2D>(layerTexture);
        layers[0].tileSize = Vector2f(size.x, size.z);
        data.GetSplatDatabase().SetSplatPrototypes(layers);
        Terrain& terrain = m_Objects.MakeTerrain(&data, position);
        terrain.SetMaterialType(Terrain::kBuiltInLegacyDiffuse);
        terrain.m_SplatMapDistance = 10000.0f;
        terrain.m_CastShadows = false;
        return terrain;
    }

    // A camera render as a frame does it, the screen read back (RGBA rows, bottom first).
    std::vector<uint8_t> RenderAndRead()
    {
        RenderTexture::SetBackbufferActive();
        m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        GetRenderManager().RenderCameras(0, nullptr);
        std::vector<uint8_t> pixels(size_t(m_Width) * size_t(m_Height) * 4);
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
        return pixels;
    }

    // The level of the drawn patch over each level-0 row along an edge
    // (x index `column` at level 0, the finest), -1 where none is drawn.
    std::vector<int> DrawnLevelsAlongColumn(Terrain& terrain, int column)
    {
        Terrain::Renderer* entry = terrain.GetRenderer(m_Camera, false);
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr)
            return {};
        const int rows = 1 << entry->terrain->GetLevels();
        std::vector<int> levels(size_t(rows), -1);
        for (const QuadTreeNode& node : entry->terrain->GetNodes())
        {
            if (node.m_Visibility != QuadTreeNode::kDrawn)
                continue;
            const int span = 1 << node.m_Level;
            if (column < node.m_X * span || column >= (node.m_X + 1) * span)
                continue;
            for (int z = node.m_Z * span; z < (node.m_Z + 1) * span && z < rows; ++z)
                levels[size_t(z)] = node.m_Level;
        }
        return levels;
    }

    std::unique_ptr<TerrainManager> m_Terrains;
    ITerrainManager* m_PreviousTerrains = nullptr;
    TerrainTestObjects m_Objects;
    std::vector<Texture2D*> m_Textures;
    Camera* m_Camera = nullptr;
    Light* m_Sun = nullptr;
};

bool IsClearColour(const uint8_t* p)
{
    return p[0] >= 254 && p[1] <= 1 && p[2] >= 254;
}
}  // namespace terrain_render_gles_tests
using namespace terrain_render_gles_tests;

TEST_F(TerrainRenderGLESTest, NeighboursOfDifferentLevelsShowNoCrackAlongTheirSharedEdge)
{
    // 129 samples a metre apart each, rough heights up to 12 m; the near
    // terrain is drawn at the finest level it can, the far one as coarse as
    // its neighbour allows.
    const int resolution = 129;
    const Vector3f size(128.0f, 12.0f, 128.0f);
    auto height = [](int x, int z) { return 0.2f + 0.6f * Rough(x, z); };
    Terrain& nearTerrain = MakeTerrain(Vector3f(0, 0, 0), resolution, size, ColorRGBA32(90, 160, 60, 255), height);
    Terrain& farTerrain = MakeTerrain(Vector3f(128, 0, 0), resolution, size, ColorRGBA32(160, 130, 90, 255), height);
    nearTerrain.m_HeightmapPixelError = 1.0f;
    farTerrain.m_HeightmapPixelError = 200.0f;
    nearTerrain.SetNeighbors(nullptr, nullptr, &farTerrain, nullptr);
    farTerrain.SetNeighbors(&nearTerrain, nullptr, nullptr, nullptr);
    m_Sun->SetColor(ColorRGBAf(1, 1, 1, 1));
    TurnSun(Vector3f(50, 30, 0));
    // Over the near terrain 18 m before the edge, looking across it pitched
    // down 60 degrees: the view's top edge meets the ground ~45 m on, within
    // the far terrain, and its sides stay within both terrains' width.
    Place(m_Camera->GetGameObject(), Vector3f(110, 30, 64), Vector3f(60, 90, 0));

    const std::vector<uint8_t> pixels = RenderAndRead();

    const std::vector<int> nearLevels = DrawnLevelsAlongColumn(nearTerrain, (resolution - 1) / 16 - 1);
    const std::vector<int> farLevels = DrawnLevelsAlongColumn(farTerrain, 0);
    ASSERT_EQ(nearLevels.size(), farLevels.size());
    int differing = 0;
    for (size_t z = 0; z < nearLevels.size(); ++z)
    {
        EXPECT_GE(nearLevels[z], 0) << "row " << z << " of the near terrain's edge is drawn";
        EXPECT_GE(farLevels[z], 0) << "row " << z << " of the far terrain's edge is drawn";
        EXPECT_LE(std::abs(nearLevels[z] - farLevels[z]), 1) << "row " << z << ": neighbours stay within one level";
        differing += nearLevels[z] != farLevels[z] ? 1 : 0;
    }
    EXPECT_GT(differing, 0) << "the edge joins patches of different levels";

    int cracks = 0, terrainPixels = 0;
    for (int y = 0; y < m_Height; ++y)
        for (int x = 0; x < m_Width; ++x)
        {
            const uint8_t* p = &pixels[(size_t(y) * size_t(m_Width) + size_t(x)) * 4];
            if (IsClearColour(p))
            {
                if (cracks < 8)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows the clear colour";
                cracks++;
            }
            else
                terrainPixels++;
        }
    EXPECT_EQ(0, cracks);
    EXPECT_EQ(m_Width * m_Height, terrainPixels);
}

TEST_F(TerrainRenderGLESTest, AFlatTerrainShowsItsLayerLitAsLambertGivesIt)
{
    const ColorRGBA32 layer(200, 150, 100, 255);
    Terrain& terrain = MakeTerrain(Vector3f(0, 0, 0), 33, Vector3f(64.0f, 8.0f, 64.0f), layer, [](int, int) { return 0.0f; });
    // Straight down over the middle: the whole view is the flat terrain.
    Place(m_Camera->GetGameObject(), Vector3f(32, 20, 32), Vector3f(90, 0, 0));

    // Near, the splat materials draw the layer; beyond the base-map distance
    // the base material draws the base map the layer was blended into.
    struct Case
    {
        float pitch, yaw;
        ColorRGBAf colour;
        float intensity;
        bool baseMap;
    };
    const Case cases[] = {
        { 90.0f, 0.0f, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, false },
        { 50.0f, 30.0f, ColorRGBAf(1.0f, 0.9f, 0.7f, 1.0f), 1.0f, false },
        { 20.0f, 200.0f, ColorRGBAf(0.8f, 1.0f, 0.6f, 1.0f), 1.5f, false },
        { 50.0f, 30.0f, ColorRGBAf(1.0f, 0.9f, 0.7f, 1.0f), 1.0f, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "light pitched " << c.pitch << ", turned " << c.yaw << (c.baseMap ? ", base map" : ", splat layer"));
        terrain.m_SplatMapDistance = c.baseMap ? 0.0f : 10000.0f;
        m_Sun->SetColor(c.colour);
        m_Sun->SetIntensity(c.intensity);
        TurnSun(Vector3f(c.pitch, c.yaw, 0));
        // The light shines along (sin yaw cos pitch, -sin pitch, cos yaw cos
        // pitch); against the up normal its cosine is sin(pitch), whatever the yaw.
        const float cosine = std::sin(c.pitch * kDegrees);
        const float light[3] = { c.colour.r * c.intensity, c.colour.g * c.intensity, c.colour.b * c.intensity };
        // The base map holds each channel times the full weight, shifted down.
        auto stored = [&](uint8_t channel) { return (c.baseMap ? float((channel * 255) >> 8) : float(channel)) / 255.0f; };
        const float albedo[3] = { stored(layer.r), stored(layer.g), stored(layer.b) };
        int expected[3];
        for (int ch = 0; ch < 3; ++ch)
            expected[ch] = int(std::lround(std::fmin(1.0f, albedo[ch] * light[ch] * cosine) * 255.0f));

        const std::vector<uint8_t> pixels = RenderAndRead();
        Terrain::Renderer* entry = terrain.GetRenderer(m_Camera, false);
        ASSERT_NE(entry, nullptr);
        int drawn = 0;
        for (const QuadTreeNode& node : entry->terrain->GetNodes())
            if (node.m_Visibility == QuadTreeNode::kDrawn)
            {
                drawn++;
                EXPECT_EQ(!c.baseMap, node.m_UseSplatMaterials) << "patch (" << node.m_X << ", " << node.m_Z << ") of level " << node.m_Level;
            }
        EXPECT_GT(drawn, 0);
        int wrong = 0;
        for (int y = 0; y < m_Height; y += 5)
            for (int x = 0; x < m_Width; x += 5)
            {
                const uint8_t* p = &pixels[(size_t(y) * size_t(m_Width) + size_t(x)) * 4];
                for (int ch = 0; ch < 3; ++ch)
                    if (std::abs(int(p[ch]) - expected[ch]) > 2)
                    {
                        if (wrong < 4)
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << ch << " is " << int(p[ch]) << ", not " << expected[ch];
                        wrong++;
                        break;
                    }
            }
        EXPECT_EQ(0, wrong);
    }
}
