// A stored MeshFilter, MeshRenderer or SpriteRenderer read into a fresh
// component, which then joins a game object (as loading does) and becomes a
// render node that is drawn on the quiet null device. The first byte picks
// the class (bits 0-1: filter, renderer, sprite renderer), the reader (bit 2:
// the safe reader against the class's own tree; otherwise the streamed
// reader), the byte order (bit 3), and (bits 4-6) which fixed asset the
// component's partner on the game object gets: the filter beside a stored
// renderer takes a two-sub-mesh mesh, an empty mesh or none; a stored
// sprite renderer keeps its stored sprite or is given a quad sprite, an
// empty sprite or a mesh (a reference of the wrong class). Stored
// references are instance IDs in this form, and the fixed assets are made
// once at start, so the fuzzer can also find them through the bytes.
//
// Whatever the bytes: nothing reads or writes outside them; a renderer with
// no mesh or sprite gives no node and zero local bounds; a node, when made,
// draws without touching memory it does not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Mesh/SpriteRendererGeometryJob.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzRenderNode.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    struct FixedAssets
    {
        Mesh* twoSubMeshes;
        Mesh* empty;
        Sprite* quad;
        Sprite* emptySprite;
    };

    Mesh* MakeTwoSubMeshMesh()
    {
        Mesh* mesh = NewFuzzObject<Mesh>();
        mesh->ResizeVertices(4, 1u << kShaderChannelVertex);
        StrideIterator<Vector3f> positions = mesh->GetWritableVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        for (uint32_t v = 0; v < 4; v++)
            positions[v] = Vector3f(float(v), float(v % 2), 0);
        const uint16_t indices[] = { 0, 1, 2, 0, 2, 3, 1, 2, 3 };
        mesh->SetIndexBuffer(indices, 9);
        dynamic_array<SubMesh>& subMeshes = mesh->GetWritableSubMeshes();
        subMeshes.resize_initialized(2);
        subMeshes[0].indexCount = 6;
        subMeshes[0].vertexCount = 4;
        subMeshes[1].firstByte = 12;
        subMeshes[1].indexCount = 3;
        subMeshes[1].firstVertex = 1;
        subMeshes[1].vertexCount = 3;
        mesh->RecalculateBounds();
        return mesh;
    }

    Sprite* MakeQuadSprite()
    {
        Sprite* sprite = NewFuzzObject<Sprite>();
        sprite->Initialize(nullptr, Rectf(0, 0, 32, 32), Vector2f(0.5f, 0.5f), 32, 0, kSpriteMeshTypeFullRect, Vector4f(0, 0, 0, 0));
        return sprite;
    }

    const FixedAssets& Assets()
    {
        static const FixedAssets s_Assets = { MakeTwoSubMeshMesh(), NewFuzzObject<Mesh>(), MakeQuadSprite(), NewFuzzObject<Sprite>() };
        return s_Assets;
    }

    const TypeTree& TreeOf(int kind)
    {
        switch (kind)
        {
            case 0: return FuzzObjectTree<MeshFilter>();
            case 1: return FuzzObjectTree<MeshRenderer>();
            default: return FuzzObjectTree<SpriteRenderer>();
        }
    }

    Korvi::Component* NewComponent(int kind)
    {
        switch (kind)
        {
            case 0: return NewFuzzObject<MeshFilter>();
            case 1: return NewFuzzObject<MeshRenderer>();
            default: return NewFuzzObject<SpriteRenderer>();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr && (InitializeMeshVertexFormatManager(), true);
    if (!s_Started || size < 1)
        return 0;
    const FixedAssets& assets = Assets();
    const int kind = (data[0] & 3) % 3;
    const bool safe = (data[0] & 4) != 0;
    const bool swap = (data[0] & 8) != 0;
    const int partner = (data[0] >> 4) & 7;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);

    Korvi::Component* component = NewComponent(kind);
    FuzzReadObject(*component, bytes, TreeOf(kind), safe, swap);
    // The stored game-object reference is replaced when the component joins
    // its game object below, as loading does; the component base's own
    // consistency pass over that reference is not what this target covers.

    GameObject& gameObject = CreateGameObject("Fuzz", "Transform", nullptr);
    Renderer* renderer = nullptr;
    if (kind == 0)
    {
        GameObject::AddComponentInternal(gameObject, *component);
        component->AwakeFromLoad(kDidLoadFromDisk);
        AddComponent(gameObject, "MeshRenderer");
        renderer = gameObject.QueryComponent<MeshRenderer>();
    }
    else if (kind == 1)
    {
        Mesh* meshes[3] = { assets.twoSubMeshes, assets.empty, nullptr };
        AddComponent(gameObject, "MeshFilter");
        gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(meshes[partner % 3]));
        GameObject::AddComponentInternal(gameObject, *component);
        component->AwakeFromLoad(kDidLoadFromDisk);
        renderer = static_cast<Renderer*>(component);
    }
    else
    {
        GameObject::AddComponentInternal(gameObject, *component);
        component->AwakeFromLoad(kDidLoadFromDisk);
        SpriteRenderer& sprite = static_cast<SpriteRenderer&>(*component);
        if (partner % 4 == 1)
            sprite.SetSprite(PPtr<Sprite>(assets.quad));
        else if (partner % 4 == 2)
            sprite.SetSprite(PPtr<Sprite>(assets.emptySprite));
        else if (partner % 4 == 3)
            sprite.SetSprite(PPtr<Sprite>(assets.twoSubMeshes->GetInstanceID()));
        renderer = &sprite;
    }

    if (renderer != nullptr)
    {
        Renderer::UpdateAllRenderersInternal(true);
        bool hasGeometry = true;
        if (MeshRenderer* mesh = dynamic_pptr_cast<MeshRenderer*>(PPtr<Object>(renderer->GetInstanceID())))
            hasGeometry = mesh->GetCachedMesh() != nullptr;
        else if (SpriteRenderer* sprite = dynamic_pptr_cast<SpriteRenderer*>(PPtr<Object>(renderer->GetInstanceID())))
            hasGeometry = sprite->GetCachedSprite() != nullptr;
        // A renderer without geometry makes no node and has empty bounds.
        const int index = FuzzDrawRendererNode(*renderer);
        AABB local;
        renderer->GetLocalAABB(local);
        if (!hasGeometry && (index != -1 || local.GetExtent() != Vector3f::zero))
            abort();
    }
    DestroyObjectHighLevel(&gameObject);
    return 0;
}
