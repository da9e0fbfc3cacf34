/*
 * Produces a mirror-like sphere and the realtime probe it samples, in two stages that write to two
 * different files. The first stage stores two shaders, assembled as text for GLSL ES 1.00 and
 * 3.00, and creates a material on each; the second creates the sphere and the probe and points the
 * scene at those materials. The stages are joined by the materials' instance IDs, which the
 * scene's writer maps to local identifiers in the shared file. Each holder destroys the objects it
 * created, and the shared one has to exist first because the scene's constructor reads its
 * materials.
 */
#include "Tools/korvi-gamefolder/DemoReflection.h"
#include <cstdio>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Instance IDs no object has, standing for objects written as plain values.
    const int kDemoReflectiveShaderPlaceholderID = -3000170;
    const int kDemoTwoColorSkyShaderPlaceholderID = -3000172;
    // Mapped in the scene's writer, whereas the two shader IDs above are mapped in the shared
    // assets' writer.
    const int kBuiltinSpherePlaceholderID = -3000174;

    // One program's text for a device level: the stage bodies between the
    // level's declarations; the fragment body sets `color`.
    std::string LevelProgram(bool es3, const std::string& vertexDecl, const std::string& vertexBody, const std::string& fragmentDecl,
                             const std::string& fragmentBody)
    {
        // ES 3.00 replaces attribute and varying with in and out, and what the vertex stage sends
        // out the fragment stage takes in, so one declaration needs a different word in each
        // stage.
        const std::string in = es3 ? "in" : "attribute", out = es3 ? "out" : "varying", fragmentIn = es3 ? "in" : "varying";
        // Works on copies, as the marker is replaced in place. Each search starts again from the
        // beginning and still ends, because find is case-sensitive and no replacement word, not
        // even "varying", contains the uppercase marker.
        std::string v = vertexDecl, f = fragmentDecl;
        // "VARYING" stands for the level's word in each stage.
        for (size_t at = v.find("VARYING"); at != std::string::npos; at = v.find("VARYING"))
            v.replace(at, 7, out);
        for (size_t at = f.find("VARYING"); at != std::string::npos; at = f.find("VARYING"))
            f.replace(at, 7, fragmentIn);
        // The version line has to come before everything else in an ES 3.00 shader, so it precedes
        // the first #ifdef; without it the text counts as ES 1.00. Both stages share one string
        // and are told apart by the VERTEX and FRAGMENT macros. The fragment body must declare a
        // vec4 named color, since the tail copies it to the level's output.
        return std::string(es3 ? "#version 300 es\n" : "") + "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n" +
               "uniform highp mat4 glstate_matrix_mvp;\n" + v + "void main() {\n  gl_Position = glstate_matrix_mvp * _glesVertex;\n" + vertexBody +
               "}\n#endif\n#ifdef FRAGMENT\nprecision highp float;\n" + f +
               (es3 ? "layout(location = 0) out mediump vec4 fragColor;\n" : "") + "void main() {\n" + fragmentBody + "  " +
               (es3 ? "fragColor" : "gl_FragData[0]") + " = color;\n}\n#endif\n";
    }

    std::string ColorText(const ColorRGBAf& c)
    {
        // One decimal is kept, which is enough for the sky's steps of 0.2: the upper colour
        // becomes vec4(0.2, 0.6, 1.0, 1.0). A component such as 0.25 would be rounded.
        char text[96];
        snprintf(text, sizeof(text), "vec4(%.1f, %.1f, %.1f, %.1f)", c.r, c.g, c.b, c.a);
        return text;
    }

    std::string ReflectiveProgram(bool es3)
    {
        // The vertex position doubles as the normal, which holds only for a sphere centred on its
        // origin. Its w of 0 keeps the object's translation out, and using the plain object matrix
        // is right only under uniform scale, as the scene's sphere has. The view vector runs from
        // the camera to the surface, the incident direction reflect expects. ES 3.00 asks for
        // level 0 explicitly; textureCube leaves the level to the sampler.
        return LevelProgram(es3,
                            "uniform highp mat4 korvi_ObjectToWorld;\nVARYING highp vec3 xlv_WORLDPOS;\nVARYING highp vec3 xlv_NORMAL;\n",
                            "  xlv_WORLDPOS = (korvi_ObjectToWorld * _glesVertex).xyz;\n"
                            "  xlv_NORMAL = (korvi_ObjectToWorld * vec4(_glesVertex.xyz, 0.0)).xyz;\n",
                            "uniform highp samplerCube korvi_SpecCube0;\nuniform highp vec4 _WorldSpaceCameraPos;\n"
                            "VARYING highp vec3 xlv_WORLDPOS;\nVARYING highp vec3 xlv_NORMAL;\n",
                            std::string("  vec3 view = normalize(xlv_WORLDPOS - _WorldSpaceCameraPos.xyz);\n"
                                        "  vec3 direction = reflect(view, normalize(xlv_NORMAL));\n") +
                                (es3 ? "  vec4 color = vec4(textureLod(korvi_SpecCube0, direction, 0.0).rgb, 1.0);\n"
                                     : "  vec4 color = vec4(textureCube(korvi_SpecCube0, direction).rgb, 1.0);\n"));
    }

    std::string SkyProgram(bool es3)
    {
        // The direction is not normalized because only the sign of y is read. A direction exactly
        // on the horizon, y = 0, takes the upper colour.
        return LevelProgram(es3, "VARYING highp vec3 xlv_DIRECTION;\n", "  xlv_DIRECTION = _glesVertex.xyz;\n", "VARYING highp vec3 xlv_DIRECTION;\n",
                            "  vec4 color = xlv_DIRECTION.y >= 0.0 ? " + ColorText(kDemoReflectionSkyUpper) + " : " +
                                ColorText(kDemoReflectionSkyLower) + ";\n");
    }
}

ShaderStoredForm MakeDemoReflectiveShaderForm()
{
    // The pair {0, 1} holds indices into the record list passed below: 0 is the ES 1.00 program
    // and 1 the ES 3.00 one, so the list's order and this pair must change together.
    const std::string text = std::string("Shader \"") + kDemoReflectiveShaderName +
                             "\" { SubShader { Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back " + PassProgramsTextForLevels({{0, 1}}) + " } } }\n";
    return MakeShaderStoredForm(kDemoReflectiveShaderName, text,
                                { MakeGLSLProgramRecord(ReflectiveProgram(false)), MakeGLSLProgramRecord(ReflectiveProgram(true)) });
}

ShaderStoredForm MakeDemoTwoColorSkyShaderForm()
{
    // With depth writes off and the background queue drawn first, later geometry covers the sky at
    // whatever depth it lies.
    const std::string text = std::string("Shader \"") + kDemoTwoColorSkyShaderName +
                             "\" { SubShader { Tags { \"Queue\"=\"Background\" \"RenderType\"=\"Background\" \"PreviewType\"=\"Skybox\" } "
                             "Cull Off ZWrite Off Pass { " + PassProgramsTextForLevels({{0, 1}}) + " } } }\n";
    return MakeShaderStoredForm(kDemoTwoColorSkyShaderName, text, { MakeGLSLProgramRecord(SkyProgram(false)), MakeGLSLProgramRecord(SkyProgram(true)) });
}

DemoReflectionSharedAssets::DemoReflectionSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
{
    // The shader is added as a stored form and has no instance ID, so a placeholder stands for it.
    // File index 0 means the file being written, and the local identifier must be the one the
    // shader was just added under. The preload entry and the material below name the shader
    // through the same placeholder.
    AddShaderObject(shared, kDemoReflectiveShaderLocalID, MakeDemoReflectiveShaderForm());
    shared.MapReference(kDemoReflectiveShaderPlaceholderID, 0, kDemoReflectiveShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoReflectiveShaderPlaceholderID));
    AddShaderObject(shared, kDemoTwoColorSkyShaderLocalID, MakeDemoTwoColorSkyShaderForm());
    shared.MapReference(kDemoTwoColorSkyShaderPlaceholderID, 0, kDemoTwoColorSkyShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoTwoColorSkyShaderPlaceholderID));
    m_Reflective = AddDemoMaterial(shared, preload, kDemoReflectiveMaterialName, kDemoReflectiveShaderPlaceholderID, kDemoReflectiveMaterialLocalID);
    m_Sky = AddDemoMaterial(shared, preload, kDemoTwoColorSkyMaterialName, kDemoTwoColorSkyShaderPlaceholderID, kDemoTwoColorSkyMaterialLocalID);
}

DemoReflectionSharedAssets::~DemoReflectionSharedAssets()
{
    // Only the materials are live objects held here; the shaders were passed to the writer as
    // stored forms.
    DestroySingleObject(m_Reflective);
    DestroySingleObject(m_Sky);
}

DemoReflectionSceneObjects::DemoReflectionSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoReflectionSharedAssets& assets,
                                                       RenderSettings& renderSettings)
    : m_Sphere(&CreateGameObject(kDemoReflectiveSphereName, "Transform", "MeshFilter", "MeshRenderer", nullptr)),
      m_Probe(&CreateGameObject(kDemoReflectionProbeName, "Transform", "ReflectionProbe", nullptr))
{
    // The materials are live objects, so their own instance IDs serve as keys where the mesh needs
    // a placeholder.
    scene.MapReference(assets.GetReflectiveMaterial()->GetInstanceID(), sharedFileIndex, kDemoReflectiveMaterialLocalID);
    // An instance ID of 0 means no skybox is set. The mapping belongs inside the branch because
    // only the reference set here needs it.
    if (renderSettings.GetSkyboxMaterial().GetInstanceID() == 0)
    {
        scene.MapReference(assets.GetSkyMaterial()->GetInstanceID(), sharedFileIndex, kDemoTwoColorSkyMaterialLocalID);
        renderSettings.SetSkyboxMaterial(PPtr<Material>(assets.GetSkyMaterial()->GetInstanceID()));
    }
    scene.MapReference(kBuiltinSpherePlaceholderID, scene.AddExternal(kDefaultResourcesPath), kBuiltinSphereMeshFileID);

    Transform& sphere = m_Sphere->GetComponentTransform();
    sphere.SetLocalPosition(kDemoReflectiveSpherePosition);
    sphere.SetLocalScale(Vector3f(kDemoReflectiveSphereScale, kDemoReflectiveSphereScale, kDemoReflectiveSphereScale));
    // Identifier 170 alone is passed on, so the sphere's four objects take 170 to 173 and the
    // probe's start at 174.
    static_assert(kDemoReflectiveSphereMeshRendererLocalID == kDemoReflectiveSphereGameObjectLocalID + 3, "the sphere's objects follow each other");
    AddMeshGameObjectToScene(scene, *m_Sphere, kBuiltinSpherePlaceholderID, assets.GetReflectiveMaterial()->GetInstanceID(),
                             kDemoReflectiveSphereGameObjectLocalID);

    m_Probe->GetComponentTransform().SetLocalPosition(kDemoReflectiveSpherePosition);
    ReflectionProbe& probe = *m_Probe->QueryComponent<ReflectionProbe>();
    probe.SetMode(ReflectionProbe::kModeRealtime);
    probe.SetRefreshMode(ReflectionProbe::kRefreshEveryFrame);
    probe.SetTimeSlicingMode(ReflectionProbe::kTimeSlicingIndividualFaces);
    probe.SetResolution(kDemoReflectionProbeResolution);
    probe.SetHDR(false);
    probe.SetBoxSize(kDemoReflectionProbeBoxSize);
    // The offset is relative to the probe, which stands at the sphere's centre, so sphere + (cube
    // - sphere) puts the box's centre on the cube. With a size of 6 the box reaches 3 units from
    // the cube along each axis; moving the sphere further than that would leave its centre
    // outside.
    probe.SetBoxOffset(kDemoCubePosition - kDemoReflectiveSpherePosition);
    // The probe has no mesh, so its game object and both components are added one by one, each
    // under its own identifier.
    scene.AddObject(*m_Probe, kDemoReflectionProbeGameObjectLocalID);
    scene.AddObject(m_Probe->GetComponentTransform(), kDemoReflectionProbeTransformLocalID);
    scene.AddObject(probe, kDemoReflectionProbeComponentLocalID);
}

DemoReflectionSceneObjects::~DemoReflectionSceneObjects()
{
    DestroyObjectHighLevel(m_Sphere, true);
    DestroyObjectHighLevel(m_Probe, true);
}
