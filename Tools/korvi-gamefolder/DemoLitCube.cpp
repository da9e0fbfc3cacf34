/*
 * Assembles the assets of a cube shaded by the scene's lights and adds them to the shared assets
 * file and its preload list. The mesh reuses the demo cube's positions, colours and indices and
 * gains computed normals; the shader is put together as text plus a list of GLSL program records;
 * the material ties the shader to a colour. The shader is never a live object here, so the
 * material and the preload list reach it through a placeholder instance ID that is mapped to the
 * shader's local ID. The mesh and material belong to the holder and must stay alive until the
 * writer has built.
 */
#include "Tools/korvi-gamefolder/DemoLitCube.h"
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoShadows.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoLitCubeShaderPlaceholderID = -3000110;

    // Both passes share the vertex stage: world position and normal to the
    // fragment stage, which lights per pixel.
    const char* const kLitCubeVertexStage =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "attribute vec3 _glesNormal;\n"
        "attribute vec4 _glesColor;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "uniform highp mat4 korvi_ObjectToWorld;\n"
        "uniform lowp vec4 _Color;\n"
        "varying highp vec3 xlv_WORLDPOS;\n"
        "varying highp vec3 xlv_NORMAL;\n"
        "varying lowp vec4 xlv_COLOR;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "  xlv_WORLDPOS = (korvi_ObjectToWorld * _glesVertex).xyz;\n"
        "  xlv_NORMAL = (korvi_ObjectToWorld * vec4(_glesNormal, 0.0)).xyz;\n"
        "  xlv_COLOR = _glesColor * _Color;\n"
        "}\n"
        "#endif\n";

    // Sums three kinds of light per fragment before multiplying by albedo. The four point lights
    // are worked out side by side, one per vector component: toX, toY and toZ hold the offsets to
    // all four, and d2 their squared distances. The floor of 1e-12 keeps inversesqrt finite when a
    // fragment sits exactly on a light. With a distance of 2 and an attenuation factor of 0.25, a
    // light facing the surface keeps 1 / (1 + 4 × 0.25) = 0.5 of its colour.
    std::string BaseProgram()
    {
        // The nn vector holds the products xy, yz, zz and zx of the normal for the second-order
        // probe terms, so its component order must match korvi_SHBr to korvi_SHBb. The probe sum
        // can dip below zero and is clamped on its own, so that it can't darken the direct light.
        return std::string(kLitCubeVertexStage) +
            "#ifdef FRAGMENT\n"
            "precision highp float;\n"
            "uniform highp vec4 _WorldSpaceLightPos0;\n"
            "uniform highp vec4 _LightColor0;\n"
            "uniform highp vec4 korvi_4LightPosX0;\n"
            "uniform highp vec4 korvi_4LightPosY0;\n"
            "uniform highp vec4 korvi_4LightPosZ0;\n"
            "uniform highp vec4 korvi_4LightAtten0;\n"
            "uniform highp vec4 korvi_LightColor0;\n"
            "uniform highp vec4 korvi_LightColor1;\n"
            "uniform highp vec4 korvi_LightColor2;\n"
            "uniform highp vec4 korvi_LightColor3;\n"
            "uniform highp vec4 korvi_SHAr;\n"
            "uniform highp vec4 korvi_SHAg;\n"
            "uniform highp vec4 korvi_SHAb;\n"
            "uniform highp vec4 korvi_SHBr;\n"
            "uniform highp vec4 korvi_SHBg;\n"
            "uniform highp vec4 korvi_SHBb;\n"
            "uniform highp vec4 korvi_SHC;\n"
            "varying highp vec3 xlv_WORLDPOS;\n"
            "varying highp vec3 xlv_NORMAL;\n"
            "varying lowp vec4 xlv_COLOR;\n"
            "void main() {\n"
            "  vec3 n = normalize(xlv_NORMAL);\n"
            "  vec3 light = _LightColor0.rgb * max(0.0, dot(n, normalize(_WorldSpaceLightPos0.xyz)));\n"
            "  vec4 toX = korvi_4LightPosX0 - xlv_WORLDPOS.x;\n"
            "  vec4 toY = korvi_4LightPosY0 - xlv_WORLDPOS.y;\n"
            "  vec4 toZ = korvi_4LightPosZ0 - xlv_WORLDPOS.z;\n"
            "  vec4 d2 = max(toX * toX + toY * toY + toZ * toZ, vec4(1e-12));\n"
            "  vec4 ndotl = max(vec4(0.0), (toX * n.x + toY * n.y + toZ * n.z) * inversesqrt(d2));\n"
            "  vec4 diffuse = ndotl / (vec4(1.0) + d2 * korvi_4LightAtten0);\n"
            "  light += korvi_LightColor0.rgb * diffuse.x + korvi_LightColor1.rgb * diffuse.y;\n"
            "  light += korvi_LightColor2.rgb * diffuse.z + korvi_LightColor3.rgb * diffuse.w;\n"
            "  vec4 n1 = vec4(n, 1.0);\n"
            "  vec4 nn = n.xyzz * n.yzzx;\n"
            "  vec3 sh = vec3(dot(korvi_SHAr, n1), dot(korvi_SHAg, n1), dot(korvi_SHAb, n1));\n"
            "  sh += vec3(dot(korvi_SHBr, nn), dot(korvi_SHBg, nn), dot(korvi_SHBb, nn)) + korvi_SHC.rgb * (n.x * n.x - n.y * n.y);\n"
            "  light += max(sh, vec3(0.0));\n"
            "  gl_FragData[0] = vec4(xlv_COLOR.rgb * light, 1.0);\n"
            "}\n"
            "#endif\n";
    }

    // Adds one light's share on top of the base pass. The w of _WorldSpaceLightPos0 picks the
    // meaning of xyz: at 1 the fragment's position is subtracted, at 0 xyz is already a direction.
    // The fade makes the light end exactly at its range: at x = 0.82 the factor 1 / 21.5 is halved
    // to about 0.023, and from x = 1 on it is 0. The output alpha is 0, so additive blending
    // leaves the target's alpha as the base pass wrote it.
    std::string AddProgram()
    {
        return std::string(kLitCubeVertexStage) +
            "#ifdef FRAGMENT\n"
            "precision highp float;\n"
            "uniform highp vec4 _WorldSpaceLightPos0;\n"
            "uniform highp vec4 _LightColor0;\n"
            "uniform highp mat4 korvi_WorldToLight;\n"
            "varying highp vec3 xlv_WORLDPOS;\n"
            "varying highp vec3 xlv_NORMAL;\n"
            "varying lowp vec4 xlv_COLOR;\n"
            "void main() {\n"
            "  vec3 n = normalize(xlv_NORMAL);\n"
            "  vec3 toLight = _WorldSpaceLightPos0.xyz - xlv_WORLDPOS * _WorldSpaceLightPos0.w;\n"
            "  vec3 lightCoord = (korvi_WorldToLight * vec4(xlv_WORLDPOS, 1.0)).xyz;\n"
            "  float x = dot(lightCoord, lightCoord);\n"
            "  float atten = 1.0 / (1.0 + 25.0 * x);\n"
            "  if (x >= 0.64) atten *= max(0.0, 1.0 - (x - 0.64) / 0.36);\n"
            "  float diffuse = max(0.0, dot(n, normalize(toLight)));\n"
            "  gl_FragData[0] = vec4(xlv_COLOR.rgb * _LightColor0.rgb * (diffuse * atten), 0.0);\n"
            "}\n"
            "#endif\n";
    }

    // The numbers given to the passes, 0, 1 and 2, are positions in the program record list that
    // the constructor passes to MakeShaderStoredForm, so a change to the order there has to be
    // made here too. Both device levels use the same record.
    std::string ShaderText()
    {
        return std::string("Shader \"") + kDemoLitCubeShaderName +
            "\" { Properties { _Color (\"Color\", Color) = (1,1,1,1) } SubShader { "
            "Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back " + PassProgramsTextForLevels({{0, 0}}) + " } "
            "Pass { Tags { \"LightMode\"=\"ForwardAdd\" } Cull Back ZWrite Off Blend One One " + PassProgramsTextForLevels({{1, 1}}) + " } " +
            DemoShadowCasterPassText(2) + " } }\n";
    }
}

Vector3f GetDemoLitCubeNormal(int vertex)
{
    // Faces +x, -x, +y, -y, +z, -z, four vertices each.
    const int face = vertex / 4;
    // Vertex must be 0 to 23, since face / 2 indexes the three axes. Vertex 13 lies on face 3,
    // which gives axis 1 and, being odd, the normal (0, -1, 0).
    Vector3f normal(0, 0, 0);
    normal[face / 2] = (face % 2 == 0) ? 1.0f : -1.0f;
    return normal;
}

DemoLitCubeSharedAssets::DemoLitCubeSharedAssets(SerializedFileWriter& shared, PreloadData& preload) : m_Mesh(nullptr), m_Material(MakeDemoObject<Material>())
{
    const DemoCubeMeshData& data = GetDemoCubeMeshData();
    Vector3f normals[kDemoCubeVertexCount];
    for (int v = 0; v < kDemoCubeVertexCount; v++)
        normals[v] = GetDemoLitCubeNormal(v);
    m_Mesh = MakeColoredMesh(kDemoLitCubeMeshName, data.positions, data.colors, kDemoCubeVertexCount, data.indices, kDemoCubeIndexCount, normals);
    shared.AddObject(*m_Mesh, kDemoLitCubeMeshLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Mesh->GetInstanceID()));

    AddShaderObject(shared, kDemoLitCubeShaderLocalID,
        MakeShaderStoredForm(kDemoLitCubeShaderName, ShaderText(), { MakeGLSLProgramRecord(BaseProgram()), MakeGLSLProgramRecord(AddProgram()), MakeDemoShadowCasterProgramRecord() }));
    // File index 0 is the file being written itself, where the shader was just added. Without this
    // mapping the placeholder in the material and in the preload list would lead to no stored
    // object.
    shared.MapReference(kDemoLitCubeShaderPlaceholderID, 0, kDemoLitCubeShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoLitCubeShaderPlaceholderID));

    m_Material->SetName(kDemoLitCubeMaterialName);
    m_Material->SetShaderReference(PPtr<Shader>(kDemoLitCubeShaderPlaceholderID));
    // The colour goes straight into the saved properties, the part that is stored, because the
    // material has only a shader reference and no loaded shader to take properties from.
    m_Material->EditSavedProperties([](KorviPropertySheet& saved) { saved.m_Colors[Prismel::FastPropertyName("_Color")] = kDemoCubeMaterialColor; });
    shared.AddObject(*m_Material, kDemoLitCubeMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoLitCubeSharedAssets::~DemoLitCubeSharedAssets()
{
    // Only the mesh and the material are objects to destroy; the shader was handed over as a
    // value.
    DestroySingleObject(m_Material);
    if (m_Mesh != nullptr)
        DestroySingleObject(m_Mesh);
}
