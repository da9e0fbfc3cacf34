/*
 * Generates the flag's folded grid mesh for the shared assets, and builds the flag, its cloth and
 * two sphere colliders for the scene. The mesh holder comes first: the scene holder takes the mesh
 * from it and maps the mesh's instance ID to its place in the shared file. Pinning relies on the
 * grid's vertex order, in which row 0 fills the first indices. If the cloth's particles do not
 * match the vertices, the scene holder still finishes but reports itself invalid.
 */
#include "Tools/korvi-gamefolder/DemoCloth.h"
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // For a grid of 16 this gives 256 vertices and 15 x 15 x 6 = 1350 indices.
    enum
    {
        kColumns = kDemoFlagGridSize,
        kVertices = kDemoFlagGridSize * kDemoFlagGridSize,
        kIndices = (kDemoFlagGridSize - 1) * (kDemoFlagGridSize - 1) * 6
    };

    // Three bands down the flag: crimson, white, teal.
    ColorRGBA32 BandColor(int row)
    {
        // Integer division puts the limits at 5 and 10 for 16 rows: rows 0 to 4 are crimson, 5 to
        // 9 white and 10 to 15 teal, which gets the spare row.
        if (row < kDemoFlagGridSize / 3)
            return ColorRGBA32(200, 30, 60, 255);
        if (row < 2 * kDemoFlagGridSize / 3)
            return ColorRGBA32(245, 245, 235, 255);
        return ColorRGBA32(0, 150, 160, 255);
    }

    Mesh* MakeFlagGrid()
    {
        static_assert(kVertices <= 65536, "the flag's indices are 16-bit");
        std::vector<Vector3f> positions(kVertices);
        std::vector<ColorRGBA32> colors(kVertices);
        for (int j = 0; j < kDemoFlagGridSize; j++)
            for (int i = 0; i < kDemoFlagGridSize; i++)
            {
                positions[size_t(i + j * kColumns)] = DemoFlagRestVertex(i, j);
                colors[size_t(i + j * kColumns)] = BandColor(j);
            }
        // Clockwise seen from the camera (along +z) once the rows hang
        // below row 0: top left, top right, bottom right, and again.
        std::vector<uint16_t> indices;
        indices.reserve(kIndices);
        for (int j = 0; j + 1 < kDemoFlagGridSize; j++)
            for (int i = 0; i + 1 < kDemoFlagGridSize; i++)
            {
                // The first quad has a = 0, b = 1, c = 16 and d = 17, and gives the triangles 0,
                // 1, 17 and 0, 17, 16.
                const uint16_t a = uint16_t(i + j * kColumns), b = uint16_t(a + 1), c = uint16_t(a + kColumns), d = uint16_t(c + 1);
                for (uint16_t v : {a, b, d, a, d, c})
                    indices.push_back(v);
            }
        return MakeColoredMesh(kDemoFlagMeshName, positions.data(), colors.data(), kVertices, indices.data(), int(indices.size()));
    }
}

Vector3f DemoFlagRestVertex(int i, int j)
{
    // Each row one spacing below the one above, along its fold's lean.
    Vector3f at(float(i) * kDemoFlagSpacing, 0.0f, 0.0f);
    // Row j is the sum of j steps, each exactly one spacing long since only its direction changes.
    // The first step leans by sin(22.5 degrees) = 0.383 radians, so row 1 lies about 0.093 down
    // and 0.037 back. Leans in the second half of a fold mirror those in the first, so z is back
    // at 0 at row 8, about 0.61 down instead of 0.8.
    for (int k = 0; k < j; k++)
    {
        const float lean = kDemoFlagFoldAngle * std::sin(6.2831853f * (float(k) + 0.5f) / float(kDemoFlagFoldRows));
        at += Vector3f(0.0f, -std::cos(lean), std::sin(lean)) * kDemoFlagSpacing;
    }
    return at;
}

DemoClothSharedAssets::DemoClothSharedAssets(SerializedFileWriter& shared, PreloadData& preload) : m_Mesh(MakeFlagGrid())
{
    shared.AddObject(*m_Mesh, kDemoFlagMeshLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Mesh->GetInstanceID()));
}

DemoClothSharedAssets::~DemoClothSharedAssets()
{
    DestroySingleObject(m_Mesh);
}

DemoClothSceneObjects::DemoClothSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoClothSharedAssets& assets,
                                             Material& material, int64_t materialLocalID, const FirstSceneScript& script)
{
    // The mesh and the material live in the shared file; these entries turn the scene's references
    // to them into that file's index and local identifiers.
    scene.MapReference(assets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoFlagMeshLocalID);
    scene.MapReference(material.GetInstanceID(), sharedFileIndex, materialLocalID);
    int64_t id = kDemoFlagFirstLocalID;

    // The posts first, so the cloth's pair names objects that exist.
    SphereCollider* posts[2];
    for (int p = 0; p < 2; p++)
    {
        GameObject& post = CreateGameObject(kDemoFlagPostNames[p], "Transform", "SphereCollider", nullptr);
        m_GameObjects.push_back(&post);
        // The left post ends up at (4.55, 1.65, 6.7) and the right one a unit further along x,
        // under a pinned row that runs from x = 4.3 to 5.8.
        post.GetComponentTransform().SetLocalPosition(kDemoFlagPosition + kDemoFlagPostOffsets[p]);
        posts[p] = post.QueryComponent<SphereCollider>();
        posts[p]->SetRadius(kDemoFlagPostRadius);
        id = AddDemoObjectWithComponents(scene, post, id);
    }

    GameObject& flag = CreateGameObject(kDemoFlagName, "Transform", "SkinnedMeshRenderer", nullptr);
    m_GameObjects.push_back(&flag);
    flag.GetComponentTransform().SetLocalPosition(kDemoFlagPosition);
    SkinnedMeshRenderer& renderer = *flag.QueryComponent<SkinnedMeshRenderer>();
    // The renderer gets its mesh before the Cloth is added, because the particle count checked
    // below has to match that mesh. The empty bone list leaves it unskinned.
    renderer.Setup(assets.GetMesh(), dynamic_array<PPtr<Transform>>(kMemTempAlloc));
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(material.GetInstanceID()), 0);
    // The cloth made here (on the writer's own kit) has one particle per
    // vertex and knows which: the pinned row's coefficients go by that.
    Korvi::Cloth& cloth = *static_cast<Korvi::Cloth*>(AddComponent(flag, "Cloth"));
    cloth.SetExternalAcceleration(kDemoFlagWind);
    cloth.SetDamping(0.2f);
    cloth.SetBendingStiffness(0.2f);
    dynamic_array<Korvi::ClothConstrainCoefficients> coefficients(cloth.GetCoefficients());
    // Both sizes must be 256, or the remap below could not be indexed by mesh vertex. On a
    // mismatch no row is pinned, and the caller learns of it through IsValid.
    m_Valid = coefficients.size() == size_t(kVertices) && cloth.GetVertexRemap().size() == size_t(kVertices);
    if (m_Valid)
    {
        // The first 16 mesh vertices are row 0. The remap turns each into its particle's index,
        // and a maximum distance of 0 holds that particle in place.
        for (int i = 0; i < kColumns; i++)
            coefficients[cloth.GetVertexRemap()[size_t(i)]].maxDistance = 0.0f;
        cloth.SetCoefficients(coefficients.data());
    }
    dynamic_array<Korvi::ClothSphereColliderPair> pairs(kMemTempAlloc);
    pairs.push_back(Korvi::ClothSphereColliderPair(PPtr<SphereCollider>(posts[0]), PPtr<SphereCollider>(posts[1])));
    cloth.SetSphereColliders(pairs);
    id = AddDemoObjectWithComponents(scene, flag, id);

    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoFlagScriptClass, script);
    // The flag's components were numbered above, before this one was attached, so script and
    // component are added by hand. Attaching it earlier would have it written with the others and
    // then a second time here.
    DozuZerorarod* component = &AddDemoScriptComponent(flag, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);
}

DemoClothSceneObjects::~DemoClothSceneObjects()
{
    // The game objects go first, since the flag's script component uses the script destroyed after
    // them.
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
}
