/*
 * Bakes eight light probes with an analytic warm-to-cool light and sets up a sphere that shows
 * nothing but that light. The shared-assets holder computes the coefficients at the corners of a
 * box and writes the probes, a shader that evaluates them and a material on it. The scene holder
 * then names the probes in the scene's lightmap settings and adds the sphere, whose renderer asks
 * for blended probes. It takes probes and material from the first holder, which therefore has to
 * be built earlier and destroyed later.
 */
#include "Tools/korvi-gamefolder/DemoLightProbes.h"
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/LightProbesWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Instance IDs no object has, standing for objects written as plain values.
    const int kDemoProbeLitShaderPlaceholderID = -3000181;
    // The sphere mesh is not written by this code at all: the scene maps this ID to the mesh in
    // the default resources file.
    const int kBuiltinSpherePlaceholderID = -3000183;

    // The sphere's object-space position is its outward normal; the fragment
    // stage evaluates the probe's bands 0 and 1 (korvi_SHA*), band 2
    // (korvi_SHB*) and the last coefficient (korvi_SHC) in that direction.
    const char* const kProbeLitProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "uniform highp mat4 korvi_ObjectToWorld;\n"
        "varying highp vec3 xlv_NORMAL;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "  xlv_NORMAL = (korvi_ObjectToWorld * vec4(_glesVertex.xyz, 0.0)).xyz;\n"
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
        "  vec4 n = vec4(normalize(xlv_NORMAL), 1.0);\n"
        "  vec3 light = vec3(dot(korvi_SHAr, n), dot(korvi_SHAg, n), dot(korvi_SHAb, n));\n"
        "  vec4 b = n.xyzz * n.yzzx;\n"
        "  light += vec3(dot(korvi_SHBr, b), dot(korvi_SHBg, b), dot(korvi_SHBb, b));\n"
        "  light += korvi_SHC.rgb * (n.x * n.x - n.y * n.y);\n"
        "  gl_FragData[0] = vec4(max(light, vec3(0.0)), 1.0);\n"
        "}\n"
        "#endif\n";

    // The light's colours at the box's right and left faces, as red, green and blue.
    const float kWarm[3] = { 1.0f, 0.55f, 0.2f };
    const float kCool[3] = { 0.2f, 0.45f, 1.0f };
}

// Works for any position but does not clamp: outside the box the side term passes 1 or -1 and a
// channel can turn negative.
SphericalHarmonicsL2 GetDemoLightProbeSH(const Vector3f& position)
{
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    // -1 on the box's left face, 1 on its right one.
    const float side = (position.x - kDemoLightProbesCenter.x) / kDemoLightProbesHalfSize.x;
    // The constant term is the mean of both colours plus half their difference times the side,
    // scaled by 0.7. On the right face red is 0.35 * 1.2 + 0.35 * 0.8 = 0.7, which is 0.7 * kWarm,
    // and on the left 0.42 - 0.28 = 0.14, which is 0.7 * kCool. The coefficients not set here stay
    // zero, so band 2 adds nothing to the sphere. A term not linear in the position would make the
    // interpolated light differ from this function inside the box.
    for (int c = 0; c < 3; ++c)
    {
        float* k = sh.GetPtr(c);
        k[0] = 0.35f * (kWarm[c] + kCool[c]) + 0.35f * side * (kWarm[c] - kCool[c]);
        // The band-1 coefficient along y: light from above.
        k[1] = 0.25f;
    }
    return sh;
}

DemoLightProbesSharedAssets::DemoLightProbesSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Probes(MakeDemoObject<LightProbes>()), m_Material(MakeDemoObject<Material>())
{
    m_Probes->SetName(kDemoLightProbesName);
    const LightProbes::LightProbeData data = MakeBoxLightProbeData(kDemoLightProbesCenter, kDemoLightProbesHalfSize);
    m_Probes->SetLightProbeData(data);
    // One entry for each corner of the box. The counts passed below must equal the number of
    // positions in the probe data.
    SphericalHarmonicsL2 baked[8];
    const LightProbeOcclusion occlusion[8];
    // Coefficients are matched to positions by index alone, so baked[i] has to come from
    // m_Positions[i]. The corners lie on the side faces, where the side term is 1 or -1, so four
    // probes get the full warm light and four the full cool one.
    for (int i = 0; i < 8; ++i)
        baked[i] = GetDemoLightProbeSH(data.m_Positions[i]);
    m_Probes->SetBakedCoefficients(baked, 8);
    m_Probes->SetBakedLightOcclusion(occlusion, 8);
    shared.AddObject(*m_Probes, kDemoLightProbesLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Probes->GetInstanceID()));

    // The shader declares no properties because the probe coefficients reach it as uniforms of the
    // renderer, not through the material.
    const std::string text = std::string("Shader \"") + kDemoProbeLitShaderName +
                             "\" { SubShader { Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back " + PassProgramsTextForLevels({{0, 0}}) +
                             " } } }\n";
    AddShaderObject(shared, kDemoProbeLitShaderLocalID, MakeShaderStoredForm(kDemoProbeLitShaderName, text, { MakeGLSLProgramRecord(kProbeLitProgram) }));
    // Index 0 means this same file. The material and the preload list can name the shader only
    // through this placeholder, as it exists as a plain value without an object.
    shared.MapReference(kDemoProbeLitShaderPlaceholderID, 0, kDemoProbeLitShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoProbeLitShaderPlaceholderID));

    m_Material->SetName(kDemoProbeLitMaterialName);
    m_Material->SetShaderReference(PPtr<Shader>(kDemoProbeLitShaderPlaceholderID));
    shared.AddObject(*m_Material, kDemoProbeLitMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoLightProbesSharedAssets::~DemoLightProbesSharedAssets()
{
    // Only the two objects made by the constructor are destroyed; the shader never was one.
    DestroySingleObject(m_Material);
    DestroySingleObject(m_Probes);
}

DemoLightProbesSceneObjects::DemoLightProbesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoLightProbesSharedAssets& assets,
                                                         LightmapSettings& lightmapSettings)
    : m_Sphere(&CreateGameObject(kDemoProbeSphereName, "Transform", "MeshFilter", "MeshRenderer", nullptr))
{
    // The probes belong to another file, so the scene's writer must know where their instance ID
    // leads before the settings that name them are written.
    scene.MapReference(assets.GetLightProbes()->GetInstanceID(), sharedFileIndex, kDemoLightProbesLocalID);
    lightmapSettings.SetLightProbes(assets.GetLightProbes());
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoProbeLitMaterialLocalID);
    // AddExternal gives the index under which the scene refers to the default resources file, and
    // the placeholder then leads to the sphere mesh in it.
    scene.MapReference(kBuiltinSpherePlaceholderID, scene.AddExternal(kDefaultResourcesPath), kBuiltinSphereMeshFileID);

    Transform& sphere = m_Sphere->GetComponentTransform();
    sphere.SetLocalPosition(kDemoProbeSpherePosition);
    // The scale has to be the same on all axes: the shader sends the object-space position through
    // the object-to-world matrix and uses it as the normal, which an uneven scale would tilt.
    // Normalizing removes the 0.9.
    sphere.SetLocalScale(Vector3f(kDemoProbeSphereScale, kDemoProbeSphereScale, kDemoProbeSphereScale));
    // Asks for coefficients interpolated at the sphere's place. At x = 3.4 the side term is 0.68,
    // so the constant term there is about 0.61 in red and 0.23 in blue.
    m_Sphere->QueryComponent<MeshRenderer>()->SetLightProbeUsage(kLightProbeUsageBlendProbes);
    // The objects are numbered upwards from the game object: 180, then Transform 181, MeshFilter
    // 182 and MeshRenderer 183. The check fails if the header's identifiers stop matching that
    // order.
    static_assert(kDemoProbeSphereMeshRendererLocalID == kDemoProbeSphereGameObjectLocalID + 3, "the sphere's objects follow each other");
    AddMeshGameObjectToScene(scene, *m_Sphere, kBuiltinSpherePlaceholderID, assets.GetMaterial()->GetInstanceID(), kDemoProbeSphereGameObjectLocalID);
}

DemoLightProbesSceneObjects::~DemoLightProbesSceneObjects()
{
    DestroyObjectHighLevel(m_Sphere, true);
}
