// A stored SkinnedMeshRenderer read into a fresh component on a game object
// with two bone transforms, then skinned by one pass of the skinning update
// over a fixed two-bone mesh with one blend-shape channel, and made into a
// render node that is drawn on the quiet null device.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 2 the safe reader's tree is the
// version-1 form (the root at version 1, the mesh under its old name
// "m_LodMesh"); bit 7 a stored tree follows and is read instead; bits 3-4
// which mesh the renderer gets after reading: the stored reference, the
// fixed skinned mesh, an empty mesh or none. Stored references are instance
// IDs in this form, and the fixed assets are made once at start, so the
// fuzzer can also find them through the bytes.
//
// Whatever the bytes (bone lists of any length, influences, weights past the
// channels): nothing reads or writes outside the arrays.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzRenderNode.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    struct FixedAssets
    {
        Mesh* skinned;
        Mesh* empty;
    };

    Mesh* MakeSkinnedMesh()
    {
        Mesh* mesh = NewFuzzObject<Mesh>();
        const Vector3f positions[3] = { Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 0, 0) };
        const Vector3f normals[3] = { Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1) };
        mesh->SetVertices(positions, 3);
        mesh->SetNormals(normals, 3);
        const uint16_t indices[3] = { 0, 1, 2 };
        mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles);
        BoneInfluence influences[3];
        influences[0].weight[0] = 1;
        influences[1].weight[0] = 1;
        influences[1].boneIndex[0] = 1;
        influences[2].weight[0] = 0.5f;
        influences[2].weight[1] = 0.5f;
        influences[2].boneIndex[1] = 1;
        mesh->SetBoneWeights(influences, 3);
        Matrix4x4f poses[2];
        poses[0].SetIdentity();
        poses[1].SetIdentity();
        poses[1].SetTranslate(Vector3f(0, -1, 0));
        mesh->SetBindposes(poses, 2);
        BlendShapeData shapes;
        BlendShapeChannel channel;
        InitializeChannel("smile", 0, 1, channel);
        shapes.channels.push_back(channel);
        Vector3f deltas[3] = { Vector3f(1, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0) };
        BlendShape shape;
        SetBlendShapeVertices(deltas, nullptr, nullptr, shapes.vertices, shape, 3);
        shapes.shapes.push_back(shape);
        shapes.fullWeights.push_back(100.0f);
        mesh->SwapBlendShapeData(shapes);
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        return mesh;
    }

    const FixedAssets& Assets()
    {
        static const FixedAssets s_Assets = { MakeSkinnedMesh(), NewFuzzObject<Mesh>() };
        return s_Assets;
    }

    // The current tree at version 1 with the mesh under its old name.
    const TypeTree& VersionOneTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(FuzzObjectTree<SkinnedMeshRenderer>());
            s_Tree->GetMutableNode(s_Tree->Root()).m_Version = 1;
            for (size_t i = 0; i < s_Tree->GetNodeCount(); i++)
            {
                const TypeTreeNode& node = s_Tree->GetNode(i);
                if (node.m_Level == 1 && strcmp(s_Tree->GetString(node.m_NameStrOffset), "m_Mesh") == 0)
                    s_Tree->AssignNameString(TypeTreeIterator(s_Tree, i), "m_LodMesh");
            }
        }
        return *s_Tree;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr &&
                                  (InitializeMeshVertexFormatManager(), SkinnedMeshRenderer::InitializeClass(), true);
    if (!s_Started || size < 1)
        return 0;
    const FixedAssets& assets = Assets();
    const int meshChoice = (data[0] >> 3) & 3;
    const bool versionOne = (data[0] & 4) != 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, versionOne ? VersionOneTree() : FuzzObjectTree<SkinnedMeshRenderer>()))
        return 0;
    const bool safe = input.Safe();

    SkinnedMeshRenderer* renderer = NewFuzzObject<SkinnedMeshRenderer>();
    FuzzReadObject(*renderer, input.bytes, *input.tree, safe, input.swap);

    GameObject& gameObject = CreateGameObject("Fuzz", "Transform", nullptr);
    GameObject& bone = CreateGameObject("Bone", "Transform", nullptr);
    bone.GetComponentTransform().SetParent(&gameObject.GetComponentTransform());
    bone.GetComponentTransform().SetLocalPosition(Vector3f(0, 2, 0));
    GameObject::AddComponentInternal(gameObject, *renderer);
    renderer->AwakeFromLoad(kDidLoadFromDisk);
    if (meshChoice == 1)
        renderer->SetMesh(assets.skinned);
    else if (meshChoice == 2)
        renderer->SetMesh(assets.empty);
    else if (meshChoice == 3)
        renderer->SetMesh(nullptr);
    Renderer::UpdateAllRenderersInternal(true);
    renderer->BecameVisible();
    AABB local;
    renderer->GetSkinnedMeshLocalAABB(local);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    FuzzDrawRendererNode(*renderer);
    renderer->UpdatePreviousFrameData();
    FuzzDrawRendererNode(*renderer);
    DestroyObjectHighLevel(&bone);
    DestroyObjectHighLevel(&gameObject);
    return 0;
}
