/*
 * Builds a small skinned strip and writes it, with the objects that draw it, into two serialized
 * files. The shared assets get the mesh and its preload entry; the scene gets a root with the
 * renderer, two child bones and, where a script assembly is named, a script on the upper bone. The
 * scene refers to the mesh and material through mappings to the shared file. Both holders own the
 * objects they make and must live until their writer has built.
 */
#include "Tools/korvi-gamefolder/DemoSkinned.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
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
    enum { kRows = 3, kVertices = kRows * 2, kIndices = (kRows - 1) * 6 };
    // Serves as both the bind pose offset and Bone1's local height; if the two differed, the strip
    // would be deformed at rest.
    const float kBoneHeight = 2.0f;
}

Mesh* MakeDemoSkinnedStripMesh(const char* name, float boneHeight, const uint32_t* boneHashes)
{
    Vector3f positions[kVertices];
    ColorRGBA32 colors[kVertices];
    BoneInfluence influences[kVertices];
    for (int row = 0; row < kRows; row++)
        for (int side = 0; side < 2; side++)
        {
            const int v = row * 2 + side;
            positions[v] = Vector3f(side == 0 ? -0.5f : 0.5f, float(row), 0.0f);
            colors[v] = row == 0 ? ColorRGBA32(255, 153, 0, 255) : row == 1 ? ColorRGBA32(255, 255, 255, 255) : ColorRGBA32(0, 255, 153, 255);
            influences[v].weight[0] = row == 0 ? 1.0f : row == 1 ? 0.5f : 1.0f;
            influences[v].boneIndex[0] = row == 2 ? 1 : 0;
            influences[v].weight[1] = row == 1 ? 0.5f : 0.0f;
            influences[v].boneIndex[1] = 1;
        }
    // Clockwise seen from the camera (which looks along +z), as the
    // engine's front faces are.
    uint16_t indices[kIndices];
    for (int row = 0; row + 1 < kRows; row++)
    {
        const uint16_t a = uint16_t(row * 2), b = uint16_t(a + 1), c = uint16_t(a + 2), d = uint16_t(a + 3);
        // For row 0 this gives 0, 2, 3 and 0, 3, 1: bottom left, top left, top right, then bottom
        // left, top right, bottom right.
        const uint16_t quad[6] = { a, c, d, a, d, b };
        for (int i = 0; i < 6; i++)
            indices[row * 6 + i] = quad[i];
    }
    Mesh* mesh = MakeColoredMesh(name, positions, colors, kVertices, indices, kIndices);
    mesh->SetBoneWeights(influences, kVertices);
    Matrix4x4f bindPoses[2];
    bindPoses[0].SetIdentity();
    // Takes the mesh into the bone's space: with a height of 2 a top vertex at y 2 becomes 0, and
    // the bone's own place puts it back at 2.
    bindPoses[1].SetTranslate(Vector3f(0, -boneHeight, 0));
    mesh->SetBindposes(bindPoses, 2);
    if (boneHashes != nullptr)
        mesh->GetWritableBoneNameHashes().assign(boneHashes, boneHashes + 2);
    BlendShapeData shapes;
    BlendShapeChannel channel;
    InitializeChannel(kDemoBlendShapeName, 0, 1, channel);
    shapes.channels.push_back(channel);
    Vector3f deltas[kVertices] = {};
    // Vertices 4 and 5, the top row's left and right. At the renderer's weight of 50 against a
    // full weight of 100 they move half as far, from 0.5 to 0.75 on either side.
    deltas[kVertices - 2] = Vector3f(-0.5f, 0, 0);
    deltas[kVertices - 1] = Vector3f(0.5f, 0, 0);
    BlendShape shape;
    SetBlendShapeVertices(deltas, nullptr, nullptr, shapes.vertices, shape, kVertices);
    shapes.shapes.push_back(shape);
    shapes.fullWeights.push_back(100.0f);
    mesh->SwapBlendShapeData(shapes);
    return mesh;
}

DemoSkinnedSharedAssets::DemoSkinnedSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Mesh(MakeDemoSkinnedStripMesh(kDemoSkinnedMeshName, kBoneHeight, nullptr))
{
    shared.AddObject(*m_Mesh, kDemoSkinnedMeshLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Mesh->GetInstanceID()));
}

DemoSkinnedSharedAssets::~DemoSkinnedSharedAssets()
{
    DestroySingleObject(m_Mesh);
}

DemoSkinnedSceneObjects::DemoSkinnedSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSkinnedSharedAssets& assets,
                                                 Material& material, int64_t materialLocalID, const FirstSceneScript& script)
    : m_Root(&CreateGameObject(kDemoSkinnedName, "Transform", "SkinnedMeshRenderer", nullptr))
{
    scene.MapReference(assets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoSkinnedMeshLocalID);
    scene.MapReference(material.GetInstanceID(), sharedFileIndex, materialLocalID);
    Transform& root = m_Root->GetComponentTransform();
    root.SetLocalPosition(kDemoSkinnedPosition);
    GameObject* bones[2] = { &CreateGameObject("Bone0", "Transform", nullptr), &CreateGameObject("Bone1", "Transform", nullptr) };
    dynamic_array<PPtr<Transform>> boneList(kMemTempAlloc);
    for (int b = 0; b < 2; b++)
    {
        Transform& bone = bones[b]->GetComponentTransform();
        // Parent first, so the local position set next counts from the root whatever parenting
        // does to it.
        bone.SetParent(&root);
        bone.SetLocalPosition(Vector3f(0, b == 0 ? 0.0f : kBoneHeight, 0));
        // The mesh's bone indices and bind poses refer to this order, so Bone0 must be entry 0.
        boneList.push_back(PPtr<Transform>(&bone));
    }
    SkinnedMeshRenderer& renderer = *m_Root->QueryComponent<SkinnedMeshRenderer>();
    renderer.Setup(assets.GetMesh(), boneList);
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(material.GetInstanceID()), 0);
    renderer.SetBlendShapeWeight(0, kDemoBlendShapeWeight);

    // Identifiers run on in this order: 50 to 52 for the root, its transform and renderer, 53 and
    // 54 for Bone0, 55 and 56 for Bone1, then 57 and 58 for the script and its component.
    int64_t id = kDemoSkinnedGameObjectLocalID;
    scene.AddObject(*m_Root, id++);
    scene.AddObject(root, id++);
    scene.AddObject(renderer, id++);
    for (GameObject* bone : bones)
    {
        scene.AddObject(*bone, id++);
        scene.AddObject(bone->GetComponentTransform(), id++);
    }
    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoBoneScriptClass, script);
    DozuZerorarod* component = &AddDemoScriptComponent(*bones[1], *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);
}

DemoSkinnedSceneObjects::~DemoSkinnedSceneObjects()
{
    // Destroying the root takes its child bones and their components along. The script asset is no
    // component, so it goes separately, after the component that uses it.
    DestroyObjectHighLevel(m_Root, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
}
