/*
 * Generates a cube with one colour per face, writes it with its shader and material (and
 * optionally a sky shader and material) into the shared assets, and places a cube object in the
 * scene. The shaders exist only in stored form, so materials and preload data name them by
 * placeholder instance IDs that are mapped to local identifiers. The scene holder can take the lit
 * cube's mesh and material instead of the plain ones. Both holders own the live objects they make
 * and must last until the files are written.
 */
#include "Tools/korvi-gamefolder/DemoCube.h"
#include <cmath>
#include <cstdio>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoLitCube.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoCubeShaderPlaceholderID = -3000002;
    // Has to differ from the cube shader's placeholder, because both are mapped in the same shared
    // file.
    const int kDemoSkyShaderPlaceholderID = -3000004;

    // Per face (+x, -x, +y, -y, +z, -z): its colour in steps of {0, 0.2, 0.6, 1}
    // (bytes 0, 51, 153, 255), all six different and none the background's.
    const uint8_t kFaceColors[kDemoCubeFaceCount][3] = {
        { 255, 51, 0 }, { 0, 153, 255 }, { 255, 255, 51 }, { 51, 0, 153 }, { 153, 255, 153 }, { 255, 153, 255 },
    };

    // Each face gets four vertices of its own, since corners shared between faces could not carry
    // a different colour for each.
    DemoCubeMeshData MakeMeshData()
    {
        DemoCubeMeshData data;
        for (int face = 0; face < kDemoCubeFaceCount; face++)
        {
            // Faces come in pairs per axis, the positive one first: face 3 has axis 1 and sign -1,
            // which is -y.
            const int axis = face / 2;
            const float sign = (face % 2 == 0) ? 1.0f : -1.0f;
            Vector3f normal(0, 0, 0);
            normal[axis] = sign;
            // u and v span the face with cross(u, v) = -normal: the corners
            // -u-v, -u+v, +u+v, +u-v then run clockwise seen from outside in
            // the engine's left-handed space.
            Vector3f u(0, 0, 0);
            Vector3f v(0, 0, 0);
            // Taking the next two axes in cyclic order makes cross(u, v) point along the positive
            // axis, whichever axis it is.
            u[(axis + 1) % 3] = 1.0f;
            v[(axis + 2) % 3] = 1.0f;
            const Vector3f c(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
            // The product is positive for the + faces, so v is flipped there and left alone on the
            // - faces. For +x, u = (0, 1, 0) and v = (0, 0, 1) give c = (1, 0, 0), and v becomes
            // (0, 0, -1). Without the flip these faces would wind the other way and be culled.
            if (c.x * normal.x + c.y * normal.y + c.z * normal.z > 0.0f)
                v = -v;
            const float corners[4][2] = { { -1, -1 }, { -1, 1 }, { 1, 1 }, { 1, -1 } };
            for (int k = 0; k < 4; k++)
            {
                const int vertex = face * 4 + k;
                // Halving the sum gives a cube of edge 1 around the origin; the first corner of +x
                // is (0.5, -0.5, 0.5).
                data.positions[vertex] = (normal + u * corners[k][0] + v * corners[k][1]) * 0.5f;
                data.colors[vertex] = ColorRGBA32(kFaceColors[face][0], kFaceColors[face][1], kFaceColors[face][2], 255);
            }
            // Face 2 starts at vertex 8 and gets the indices 8, 9, 10, 8, 10, 11.
            const uint16_t first = static_cast<uint16_t>(face * 4);
            const uint16_t order[6] = { 0, 1, 2, 0, 2, 3 };
            for (int i = 0; i < 6; i++)
                data.indices[face * 6 + i] = static_cast<uint16_t>(first + order[i]);
        }
        return data;
    }

    std::string CubeShaderText()
    {
        // Back-face culling depends on the clockwise winding made in MakeMeshData. The _Color
        // property is the one the material's saved colour is stored under.
        return std::string("Shader \"") + kDemoCubeShaderName +
            "\" { Properties { _Color (\"Color\", Color) = (1,1,1,1) } SubShader { Pass { Tags { \"LightMode\"=\"Always\" } Cull Back " +
            PassProgramsText(0) + " } } }\n";
    }

    std::string SkyShaderText()
    {
        // Culling is off so that the sky shows whichever way its triangles face, and depth writes
        // are off so that it cannot hide geometry drawn after it.
        return std::string("Shader \"") + kDemoSkyShaderName +
            "\" { SubShader { Tags { \"Queue\"=\"Background\" \"RenderType\"=\"Background\" \"PreviewType\"=\"Skybox\" } Cull Off ZWrite Off Pass { " +
            PassProgramsText(0) + " } } }\n";
    }

    std::string SkyColorExpression()
    {
        char text[96];
        // One decimal keeps each component a GLSL float literal (1 becomes 1.0) but rounds it to a
        // tenth, so 0.24 would come out as 0.2. Components from 0 to 1 need 24 characters, well
        // within the buffer.
        snprintf(text, sizeof(text), "vec4(%.1f, %.1f, %.1f, %.1f)", kDemoSkyColor.r, kDemoSkyColor.g, kDemoSkyColor.b, kDemoSkyColor.a);
        return text;
    }
}

const DemoCubeMeshData& GetDemoCubeMeshData()
{
    // Built on the first call and kept from then on, so callers may hold on to the reference.
    static const DemoCubeMeshData data = MakeMeshData();
    return data;
}

Quaternionf GetDemoCubeRotation()
{
    const float toRadians = static_cast<float>(M_PI) / 180.0f;
    // The constant is in degrees, while the conversion takes radians.
    return EulerToQuaternion(kDemoCubeEulerDegrees * toRadians);
}

DemoCubeSharedAssets::DemoCubeSharedAssets(SerializedFileWriter& shared, PreloadData& preload, bool withSky)
    : m_Mesh(nullptr), m_Material(MakeDemoObject<Material>()), m_SkyMaterial(nullptr)
{
    const DemoCubeMeshData& data = GetDemoCubeMeshData();
    // The mesh is a live object with an instance ID of its own, so unlike the shaders it needs no
    // placeholder.
    m_Mesh = MakeColoredMesh(kDemoCubeMeshName, data.positions, data.colors, kDemoCubeVertexCount, data.indices, kDemoCubeIndexCount);
    shared.AddObject(*m_Mesh, kDemoCubeMeshLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Mesh->GetInstanceID()));

    AddShaderObject(shared, kDemoCubeShaderLocalID,
        MakeShaderStoredForm(kDemoCubeShaderName, CubeShaderText(), { MakeGLSLProgramRecord(VertexColorTimesColorProgram()) }));
    // File index 0 is the shared file itself. The preload entry and the material both name the
    // shader by this placeholder, and this entry leads them to the stored shader.
    shared.MapReference(kDemoCubeShaderPlaceholderID, 0, kDemoCubeShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoCubeShaderPlaceholderID));

    m_Material->SetName(kDemoCubeMaterialName);
    m_Material->SetShaderReference(PPtr<Shader>(kDemoCubeShaderPlaceholderID));
    // The colour goes into the saved properties under the name the shader text declares; a
    // different name here would leave the shader with its default white.
    m_Material->EditSavedProperties([](KorviPropertySheet& saved) { saved.m_Colors[Prismel::FastPropertyName("_Color")] = kDemoCubeMaterialColor; });
    shared.AddObject(*m_Material, kDemoCubeMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));

    // Without a sky the material stays null, and the destructor skips it.
    if (!withSky)
        return;
    AddShaderObject(shared, kDemoSkyShaderLocalID,
        MakeShaderStoredForm(kDemoSkyShaderName, SkyShaderText(), { MakeGLSLProgramRecord(SolidColorProgram(SkyColorExpression().c_str())) }));
    shared.MapReference(kDemoSkyShaderPlaceholderID, 0, kDemoSkyShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoSkyShaderPlaceholderID));
    // This material sets no properties: the sky's colour is already a constant in the shader
    // program.
    m_SkyMaterial = MakeDemoObject<Material>();
    m_SkyMaterial->SetName(kDemoSkyMaterialName);
    m_SkyMaterial->SetShaderReference(PPtr<Shader>(kDemoSkyShaderPlaceholderID));
    shared.AddObject(*m_SkyMaterial, kDemoSkyMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_SkyMaterial->GetInstanceID()));
}

DemoCubeSharedAssets::~DemoCubeSharedAssets()
{
    // The materials go before the mesh; the shaders need no cleanup here, as no live objects were
    // made for them.
    if (m_SkyMaterial != nullptr)
        DestroySingleObject(m_SkyMaterial);
    if (m_Material != nullptr)
        DestroySingleObject(m_Material);
    if (m_Mesh != nullptr)
        DestroySingleObject(m_Mesh);
}

DemoCubeSceneObjects::DemoCubeSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& assets,
                                           const FirstSceneScript& script, const DemoLitCubeSharedAssets* lit)
    : m_Cube(&CreateGameObject(kDemoCubeName, "Transform", "MeshFilter", "MeshRenderer", nullptr)), m_VisibilityScript(nullptr)
{
    Transform& transform = m_Cube->GetComponentTransform();
    transform.SetLocalPosition(kDemoCubePosition);
    transform.SetLocalRotation(GetDemoCubeRotation());
    // A non-null lit replaces both mesh and material. The local identifiers mapped below must
    // follow the same choice, or the scene would point at the wrong object in the shared file.
    const Mesh* mesh = lit != nullptr ? lit->GetMesh() : assets.GetMesh();
    const Material* material = lit != nullptr ? lit->GetMaterial() : assets.GetMaterial();
    scene.MapReference(mesh->GetInstanceID(), sharedFileIndex, lit != nullptr ? int64_t(kDemoLitCubeMeshLocalID) : int64_t(kDemoCubeMeshLocalID));
    scene.MapReference(material->GetInstanceID(), sharedFileIndex,
                       lit != nullptr ? int64_t(kDemoLitCubeMaterialLocalID) : int64_t(kDemoCubeMaterialLocalID));
    // AddMeshGameObjectToScene numbers the four objects by counting up from the first, so the
    // named constants are right only while they are consecutive.
    static_assert(kDemoCubeTransformLocalID == kDemoCubeGameObjectLocalID + 1 && kDemoCubeMeshFilterLocalID == kDemoCubeGameObjectLocalID + 2 &&
                      kDemoCubeMeshRendererLocalID == kDemoCubeGameObjectLocalID + 3,
                  "the cube's objects follow each other");
    AddMeshGameObjectToScene(scene, *m_Cube, mesh->GetInstanceID(), material->GetInstanceID(), kDemoCubeGameObjectLocalID);

    if (script.assemblyName.empty())
        return;
    // The script and its component have fixed identifiers outside that run of four, so they are
    // added here one by one.
    m_VisibilityScript = MakeDemoScript(kDemoCubeVisibilityScriptClass, script);
    DozuZerorarod* component = &AddDemoScriptComponent(*m_Cube, *m_VisibilityScript);
    scene.AddObject(*m_VisibilityScript, kDemoCubeVisibilityScriptLocalID);
    scene.AddObject(*component, kDemoCubeVisibilityComponentLocalID);
}

// Adds the game object, transform, filter and renderer at firstLocalID to firstLocalID + 3, so the
// caller must keep those four free. The object must already have a MeshFilter and a MeshRenderer,
// as both are dereferenced unchecked. Mesh and material come as instance IDs, which the caller
// maps to their file. Other components are not added.
void AddMeshGameObjectToScene(SerializedFileWriter& scene, GameObject& object, int meshInstanceID, int materialInstanceID,
                              int64_t firstLocalID)
{
    MeshFilter& filter = *object.QueryComponent<MeshFilter>();
    filter.SetSharedMesh(PPtr<Mesh>(meshInstanceID));
    MeshRenderer& renderer = *object.QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(materialInstanceID), 0);
    scene.AddObject(object, firstLocalID);
    scene.AddObject(object.GetComponentTransform(), firstLocalID + 1);
    scene.AddObject(filter, firstLocalID + 2);
    scene.AddObject(renderer, firstLocalID + 3);
}

DemoCubeSceneObjects::~DemoCubeSceneObjects()
{
    // The cube takes its components along, including the one that uses the script destroyed next.
    // Mesh and material belong to the shared assets and are left alone.
    DestroyObjectHighLevel(m_Cube, true);
    if (m_VisibilityScript != nullptr)
        DestroySingleObject(m_VisibilityScript);
}
