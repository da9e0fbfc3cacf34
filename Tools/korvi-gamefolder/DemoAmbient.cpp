/*
 * Builds a cube lit by an ambient probe, and the sky that probe is baked from. The shared-asset
 * holder writes shaders, materials and mesh first; the scene holder then maps references to them
 * by local identifier, picks or keeps a sky, and stores the baked probe in the render settings.
 * The sky's colour is used twice, as shader text and as radiance for the bake, and the two must
 * agree.
 */
#include "Tools/korvi-gamefolder/DemoAmbient.h"
#include <cstdio>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Graphics/AmbientProbeBaker.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoLitCube.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Instance IDs no object has, standing for the shaders written as plain values.
    const int kDemoOneColorSkyShaderPlaceholderID = -3000195;
    const int kDemoAmbientLitShaderPlaceholderID = -3000198;

    // Prints the sky colour as a GLSL constant, here vec4(0.8, 0.6, 0.4, 1.0). One decimal is
    // kept, so a component such as 0.25 would make the drawn sky differ from the colour the probe
    // is baked from.
    std::string SkyColorText()
    {
        char text[96];
        snprintf(text, sizeof(text), "vec4(%.1f, %.1f, %.1f, 1.0)", kDemoAmbientSkyColor.r, kDemoAmbientSkyColor.g, kDemoAmbientSkyColor.b);
        return text;
    }

    // Writes the same program in two dialects. GLSL ES 3.00 needs #version ahead of everything
    // else, so it goes before the stage blocks, and there attribute and gl_FragData give way to in
    // and a declared output.
    std::string SkyProgram(bool es3)
    {
        const std::string in = es3 ? "in" : "attribute";
        return std::string(es3 ? "#version 300 es\n" : "") + "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n" +
               "uniform highp mat4 glstate_matrix_mvp;\nvoid main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n"
               "#ifdef FRAGMENT\n" +
               (es3 ? "layout(location = 0) out mediump vec4 fragColor;\nvoid main() { fragColor = " : "void main() { gl_FragData[0] = ") +
               SkyColorText() + "; }\n#endif\n";
    }

    // Evaluates the probe per pixel. The A vectors take the normal and a constant 1; n.xyzz *
    // n.yzzx makes (xy, yz, zz, zx) for the B vectors, and x*x - y*y goes with C. For n = (0, 1,
    // 0) the B products are 0 and the C factor is -1. The w of 0 keeps the object's translation
    // out of the normal. Using the object matrix for normals relies on a scale that is equal on
    // the three axes, as the cube's is.
    const char* const kAmbientLitProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "attribute vec3 _glesNormal;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "uniform highp mat4 korvi_ObjectToWorld;\n"
        "varying highp vec3 xlv_NORMAL;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "  xlv_NORMAL = (korvi_ObjectToWorld * vec4(_glesNormal, 0.0)).xyz;\n"
        "}\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "precision highp float;\n"
        "uniform highp vec4 korvi_SHAr;\n"
        "uniform highp vec4 korvi_SHAg;\n"
        "uniform highp vec4 korvi_SHAb;\n"
        "uniform highp vec4 korvi_SHBr;\n"
        "uniform highp vec4 korvi_SHBg;\n"
        "uniform highp vec4 korvi_SHBb;\n"
        "uniform highp vec4 korvi_SHC;\n"
        "varying highp vec3 xlv_NORMAL;\n"
        "void main() {\n"
        "  vec3 n = normalize(xlv_NORMAL);\n"
        "  vec4 n1 = vec4(n, 1.0);\n"
        "  vec4 nn = n.xyzz * n.yzzx;\n"
        "  vec3 sh = vec3(dot(korvi_SHAr, n1), dot(korvi_SHAg, n1), dot(korvi_SHAb, n1));\n"
        "  sh += vec3(dot(korvi_SHBr, nn), dot(korvi_SHBg, nn), dot(korvi_SHBb, nn)) + korvi_SHC.rgb * (n.x * n.x - n.y * n.y);\n"
        "  gl_FragData[0] = vec4(max(sh, vec3(0.0)), 1.0);\n"
        "}\n"
        "#endif\n";
}

// Projects the sky face by face into one probe, which has to start at zero because the six faces
// add up in it. The rgb buffer is reused, since each face overwrites it completely before it is
// projected.
SphericalHarmonicsL2 BakeDemoSkyProbe(const DemoSkyRadiance& radiance)
{
    const int n = AmbientProbeBaker::kFaceSize;
    SphericalHarmonicsL2 probe;
    probe.SetZero();
    std::vector<float> rgb(size_t(n) * size_t(n) * 3);
    // The texel centres the baker's faces sample, in its order.
    const float step = 2.0f * (1.0f - 1.0f / float(n)) / float(n - 1), first = 1.0f / float(n) - 1.0f;
    for (int face = 0; face < 6; ++face)
    {
        const Vector3f* basis = kCubemapOrthoBases[face];
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                // With n = 128, first is -0.9921875 and step is 0.015625, so the last texel lands
                // on 0.9921875: the centres stay half a texel inside the face's edges. These
                // points lie up to about 1.7 from the origin, hence the division by the length
                // before the radiance is asked.
                Vector3f d = basis[0] * (first + float(i) * step) + basis[1] * (first + float(j) * step) - basis[2];
                // The colour as the sky's 8 bits store it.
                const ColorRGBAf color = ColorRGBA32(radiance(d / Magnitude(d))).ToColorRGBAf();
                // The 8-bit rounding has to come before the change to linear: 0.6 is stored as
                // 153, read back as 0.6 and then made linear.
                const float channels[3] = { color.r, color.g, color.b };
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(j) * size_t(n) + size_t(i)) * 3 + size_t(c)] = GammaToLinearSpace(channels[c]);
            }
        AmbientProbeBaker::AddFace(rgb.data(), n, basis, probe);
    }
    return probe;
}

// Adds the objects in order of dependence: a shader before the material on it. The shaders have no
// live object, so a placeholder ID is mapped to the shader's local identifier in file 0, the
// shared file itself, and both the preload list and the material refer to the shader by that ID.
DemoAmbientSharedAssets::DemoAmbientSharedAssets(SerializedFileWriter& shared, PreloadData& preload) : m_Sky(nullptr), m_Mesh(nullptr), m_Material(nullptr)
{
    const std::string skyText = std::string("Shader \"") + kDemoOneColorSkyShaderName +
                                "\" { SubShader { Tags { \"Queue\"=\"Background\" \"RenderType\"=\"Background\" \"PreviewType\"=\"Skybox\" } "
                                "Cull Off ZWrite Off Pass { " + PassProgramsTextForLevels({{0, 1}}) + " } } }\n";
    // The {{0, 1}} in the text above refers to these records by position, so the ES 1.00 program
    // must stay first and the ES 3.00 one second.
    AddShaderObject(shared, kDemoOneColorSkyShaderLocalID,
                    MakeShaderStoredForm(kDemoOneColorSkyShaderName, skyText, { MakeGLSLProgramRecord(SkyProgram(false)), MakeGLSLProgramRecord(SkyProgram(true)) }));
    shared.MapReference(kDemoOneColorSkyShaderPlaceholderID, 0, kDemoOneColorSkyShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoOneColorSkyShaderPlaceholderID));
    m_Sky = AddDemoMaterial(shared, preload, kDemoOneColorSkyMaterialName, kDemoOneColorSkyShaderPlaceholderID, kDemoOneColorSkyMaterialLocalID);

    const DemoCubeMeshData& data = GetDemoCubeMeshData();
    Vector3f normals[kDemoCubeVertexCount];
    for (int v = 0; v < kDemoCubeVertexCount; v++)
        normals[v] = GetDemoLitCubeNormal(v);
    m_Mesh = MakeColoredMesh(kDemoAmbientCubeMeshName, data.positions, nullptr, kDemoCubeVertexCount, data.indices, kDemoCubeIndexCount, normals);
    shared.AddObject(*m_Mesh, kDemoAmbientCubeMeshLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Mesh->GetInstanceID()));

    const std::string litText = std::string("Shader \"") + kDemoAmbientLitShaderName + "\" { SubShader { Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back " +
                                PassProgramsTextForLevels({{0, 0}}) + " } } }\n";
    AddShaderObject(shared, kDemoAmbientLitShaderLocalID, MakeShaderStoredForm(kDemoAmbientLitShaderName, litText, { MakeGLSLProgramRecord(kAmbientLitProgram) }));
    shared.MapReference(kDemoAmbientLitShaderPlaceholderID, 0, kDemoAmbientLitShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoAmbientLitShaderPlaceholderID));
    m_Material = AddDemoMaterial(shared, preload, kDemoAmbientLitMaterialName, kDemoAmbientLitShaderPlaceholderID, kDemoAmbientLitMaterialLocalID);
}

DemoAmbientSharedAssets::~DemoAmbientSharedAssets()
{
    DestroySingleObject(m_Material);
    if (m_Mesh != nullptr)
        DestroySingleObject(m_Mesh);
    DestroySingleObject(m_Sky);
}

// Settles the sky in one of three ways. With no sky named, the one-colour sky is named and baked,
// and namedSky is ignored; with a sky named and its radiance given, that radiance is baked;
// otherwise sky, probe and mode are left alone. Code that names another sky must therefore run
// before this constructor.
DemoAmbientSceneObjects::DemoAmbientSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoAmbientSharedAssets& assets,
                                                 RenderSettings& renderSettings, const DemoSkyRadiance* namedSky)
    : m_Cube(&CreateGameObject(kDemoAmbientCubeName, "Transform", "MeshFilter", "MeshRenderer", nullptr))
{
    scene.MapReference(assets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoAmbientCubeMeshLocalID);
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoAmbientLitMaterialLocalID);
    const bool skyNamed = renderSettings.GetSkyboxMaterial().GetInstanceID() != 0;
    if (!skyNamed)
    {
        scene.MapReference(assets.GetSkyMaterial()->GetInstanceID(), sharedFileIndex, kDemoOneColorSkyMaterialLocalID);
        renderSettings.SetSkyboxMaterial(PPtr<Material>(assets.GetSkyMaterial()->GetInstanceID()));
        renderSettings.SetAmbientProbe(BakeDemoSkyProbe([](const Vector3f&) { return kDemoAmbientSkyColor; }));
        renderSettings.SetAmbientMode(kAmbientSkybox);
    }
    else if (namedSky != nullptr)
    {
        renderSettings.SetAmbientProbe(BakeDemoSkyProbe(*namedSky));
        renderSettings.SetAmbientMode(kAmbientSkybox);
    }

    Transform& transform = m_Cube->GetComponentTransform();
    transform.SetLocalPosition(kDemoAmbientCubePosition);
    transform.SetLocalScale(Vector3f(kDemoAmbientCubeScale, kDemoAmbientCubeScale, kDemoAmbientCubeScale));
    m_Cube->QueryComponent<MeshRenderer>()->SetLightProbeUsage(kLightProbeUsageOff);
    // The call below is handed just the first identifier. Game object, transform, filter and
    // renderer take 195 to 198 from it, and the assertion catches an enum edit that breaks this
    // run.
    static_assert(kDemoAmbientCubeMeshRendererLocalID == kDemoAmbientCubeGameObjectLocalID + 3, "the cube's objects follow each other");
    AddMeshGameObjectToScene(scene, *m_Cube, assets.GetMesh()->GetInstanceID(), assets.GetMaterial()->GetInstanceID(), kDemoAmbientCubeGameObjectLocalID);
}

DemoAmbientSceneObjects::~DemoAmbientSceneObjects()
{
    DestroyObjectHighLevel(m_Cube, true);
}
