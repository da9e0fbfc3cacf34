/*
 * Collects changes to one UI element as bits in m_SyncFlags and later writes them into the
 * element's main and pop records. Setters and message handlers store the new value, set the bits
 * and queue the renderer under m_ParentCanvas; SyncDirtyElements then walks the bits in a fixed
 * order and SyncInstructions writes each kind to the attached records. Changes of structure, such
 * as a new parent, sibling order or pop record, instead mark the canvas data's instruction list
 * dirty. AttachToCanvas must have run before a sync can do anything, because without a main handle
 * SyncDirtyElements returns at once.
 */
#include "Runtime/UI/CanvasRenderer.h"

#include <algorithm>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Batches.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace UI
{
    namespace
    {
        const ProfilerInformation kOnTransformChangedMarker("CanvasRenderer.OnTransformChanged");
        const ProfilerInformation kSyncTransformMarker("CanvasRenderer.SyncTransform");
        const ProfilerInformation kSyncWorldRectMarker("CanvasRenderer.SyncWorldRect");
        const ProfilerInformation kSyncClipRectMarker("CanvasRenderer.SyncClipRect");

        // SetTexture compares a Texture2D's data format with this value; the result travels with
        // the texture to the material step.
        const int kAlpha8Format = 1;

        // A message that carries no int is handled as flags 0. OnTransformChanged then finds no
        // special case and, for an active renderer, ends in the full kSyncMoved mark.
        void OnTransformChangedMessage(void* receiver, int, MessageData& data)
        {
            CanvasRenderer* renderer = static_cast<CanvasRenderer*>(receiver);
            PROFILER_AUTO(kOnTransformChangedMarker, renderer);
            renderer->OnTransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
        }

        // No alpha is computed here. The product over the parent chain is worked out when the
        // renderer syncs, so several group changes in one frame cost one calculation.
        void OnCanvasGroupChangedMessage(void* receiver, int, MessageData&)
        {
            static_cast<CanvasRenderer*>(receiver)->DirtySyncTypeFlag(CanvasRenderer::kSyncInheritedAlpha);
        }

        // The parent must be marked before it is cleared, since the mark goes through the old
        // pointer. Clearing it also takes the renderer out of that canvas's dirty set; until a
        // parent is set again, new changes gather in m_SyncFlags without being queued.
        void OnCanvasHierarchyChangedMessage(void* receiver, int, MessageData&)
        {
            CanvasRenderer* renderer = static_cast<CanvasRenderer*>(receiver);
            MarkParentCanvasDirtyAsNeeded(renderer->GetParentCanvas());
            renderer->SetParentCanvas(nullptr);
        }

        bool ScreenSpacePixelPerfect(const Canvas* canvas)
        {
            return canvas != nullptr && canvas->GetRenderMode() != Canvas::kWorldSpace && canvas->GetPixelPerfect();
        }

        // Answers true only when the slot really changed, so callers can skip the sync otherwise.
        // Valid indices run from 0 to size - 1: with two slots, index 2 logs an error and answers
        // false. The count has to be set before the materials.
        bool SetMaterialAt(dynamic_array<PPtr<Material> >& materials, Material* material, int index)
        {
            if (index < 0 || index >= int(materials.size()))
            {
                ErrorString("Failed setting material. Index is out of bounds.");
                return false;
            }
            // A null material is stored as instance ID 0, which compares equal to an empty slot,
            // so clearing an empty slot counts as no change.
            const PPtr<Material> value(material != nullptr ? material->GetInstanceID() : 0);
            if (materials[index] == value)
                return false;
            materials[index] = value;
            return true;
        }

        // Unlike the setter, an index out of range is no error here: the answer is null, the same
        // as for an empty slot.
        Material* GetMaterialAt(const dynamic_array<PPtr<Material> >& materials, int index)
        {
            if (index < 0 || index >= int(materials.size()))
                return nullptr;
            return materials[index];
        }
    }

    // No sync bit is set at the start. The default values, such as opaque white, reach a record
    // because AttachToCanvas marks all the steps.
    CanvasRenderer::CanvasRenderer(const MemLabelId& label, ObjectCreationMode mode)
        : Korvi::Component(label, mode), m_Color(1, 1, 1, 1), m_MeshData(nullptr), m_SubMeshes(label), m_Materials(label),
          m_PopMaterials(label), m_Texture(), m_AlphaTexture(), m_TexelSize(0, 0, 0, 0), m_ClipRect(0, 0, 0, 0), m_ParentCanvas(nullptr),
          m_PotentialVertices(0), m_PotentialIndices(0), m_SyncFlags(0), m_Alpha8Texture(false), m_Cull(false), m_RectClipping(false),
          m_HasPopInstruction(false), m_NextTransformChangeFromCanvas(false), m_WarnedTooManyVertices(false)
    {
    }

    // After MainThreadCleanup the pointer is already null, as Clear drops the mesh, and this does
    // nothing; otherwise it gives back the reference still held.
    CanvasRenderer::~CanvasRenderer() { ReleaseMeshData(); }

    void CanvasRenderer::InitializeClass()
    {
        GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &OnTransformChangedMessage, kMessageParameterInt);
        GameObject::RegisterMessageHandler(GetClassIDStatic(), kCanvasGroupChanged, &OnCanvasGroupChangedMessage, 0);
        GameObject::RegisterMessageHandler(GetClassIDStatic(), kCanvasHierarchyChanged, &OnCanvasHierarchyChangedMessage, 0);
    }

    // Passes on the base class's data alone. Color, mesh, materials and clipping are not
    // serialized here, so they have to be set again on a loaded renderer.
    template<class TransferFunction>
    void CanvasRenderer::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
    }

    // Gives back the one reference taken in SetMesh. Nulling the pointer makes a second call
    // harmless and keeps the count balanced.
    void CanvasRenderer::ReleaseMeshData()
    {
        if (m_MeshData != nullptr)
            m_MeshData->Release(kMemVertexData);
        m_MeshData = nullptr;
    }

    // Takes the renderer out of its canvas in a fixed order: wait for batch work, remove the
    // records, drop the state, leave the dirty set.
    void CanvasRenderer::MainThreadCleanup()
    {
        if (m_MainHandle.IsAttached() || m_PopHandle.IsAttached())
        {
            // Jobs that build the parent canvas's batches may be using the records, so they must
            // finish before a record is removed.
            if (m_ParentCanvas != nullptr)
                SyncFence(m_ParentCanvas->GetBatchFence());
            JobFence done;
            if (m_MainHandle.IsAttached())
                RemoveCanvasRendererFromCanvas(done, &m_MainHandle, *m_MainHandle.data);
            if (m_PopHandle.IsAttached())
                RemoveCanvasRendererFromCanvas(done, &m_PopHandle, *m_PopHandle.data);
        }
        Clear();
        // This has to follow Clear, which marks changes and thereby queues the renderer again. In
        // the other order the manager's set would keep a pointer to a renderer that is going away.
        if (CanvasManager* manager = GetCanvasManager())
            manager->RemoveDirtyRenderer(m_ParentCanvas, this);
        Super::MainThreadCleanup();
    }

    // Gets the renderer into its canvas's list without attaching it here: the list is marked dirty
    // and the rebuild does the attaching. An inactive renderer is left alone.
    void CanvasRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
    {
        Super::AwakeFromLoad(mode);
        if (!IsActive())
            return;
        if (!m_MainHandle.IsAttached())
        {
            // The search for a canvas is skipped for an object loaded from disk and for one that
            // has no game object yet.
            if ((mode & kDidLoadFromDisk) == 0 && GetGameObjectPtr() != nullptr)
            {
                Canvas* canvas = FindParentCanvas(GetGameObject().QueryComponentTransform());
                if (canvas != nullptr)
                {
                    canvas->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
                    MarkParentCanvasDirtyAsNeeded(canvas);
                }
            }
        }
        else if ((mode & kActivateAwakeFromLoad) != 0)
            m_MainHandle.data->SetDirty(kCanvasDataInstructionsDirty);
    }

    void CanvasRenderer::CheckConsistency()
    {
        Super::CheckConsistency();
        if (m_MainHandle.IsAttached())
            m_MainHandle.data->SetDirty(kCanvasDataInstructionsDirty);
    }

    // With the parent cleared, the manager no longer holds the renderer, and later marks, such as
    // those from Clear, cannot queue it again because a null canvas is ignored.
    void CanvasRenderer::WillDestroyComponent() { SetParentCanvas(nullptr); }

    void CanvasRenderer::SetColor(const ColorRGBAf& color)
    {
        m_Color = color;
        DirtySyncTypeFlag(kSyncColor);
    }

    // There is no test for an unchanged mesh, so setting the same one again picks up its current
    // data, bounds and submeshes. Null leaves no data, no submeshes and freshly initialized
    // bounds.
    void CanvasRenderer::SetMesh(Mesh* mesh)
    {
        ReleaseMeshData();
        m_SubMeshes.clear();
        m_MeshBounds.Init();
        if (mesh != nullptr)
        {
            m_MeshData = mesh->AcquireSharedMeshData();
            m_MeshBounds = MinMaxAABB(mesh->GetLocalAABB());
            const uint32_t count = mesh->GetSubMeshCount();
            // The entries may start uninitialized because the loop below writes every one. All
            // submeshes are copied, even those past the limit; the counting and the vertex check
            // cut the number down to kMaxUISubMeshes.
            m_SubMeshes.resize_uninitialized(count);
            for (uint32_t i = 0; i < count; i++)
                m_SubMeshes[i] = mesh->GetSubMesh(i);
            if (count > kMaxUISubMeshes)
            {
                char text[512];
                snprintf(text, sizeof(text), "Mesh '%s' has more than the %d submeshes. Extra submeshes will be ignored.", mesh->GetName(),
                         int(kMaxUISubMeshes));
                DebugStringToFile(text, 0, __FILE__, __LINE__, kScriptingWarning, mesh->GetInstanceID());
            }
        }
        DirtySyncTypeFlag(kSyncWorldRect | kSyncBounds | kSyncVertexData);
    }

    // A null texture gives a default ID, zero sizes and no alpha-8 flag. The material step is
    // marked when the ID or the alpha-8 flag differs from the stored one.
    void CanvasRenderer::SetTexture(Texture* texture)
    {
        TextureID id;
        bool alpha8 = false;
        Vector4f texelSize(0, 0, 0, 0);
        if (texture != nullptr)
        {
            id = texture->GetTextureID();
            const int width = texture->GetDataWidth();
            const int height = texture->GetDataHeight();
            texelSize = Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(), float(width), float(height));
            // The class test comes first because the cast is valid only for a Texture2D or a class
            // derived from it.
            alpha8 = texture->IsDerivedFrom(Texture2D::GetClassIDStatic()) && static_cast<Texture2D*>(texture)->GetDataFormat() == kAlpha8Format;
        }
        const bool changed = id != m_Texture || alpha8 != m_Alpha8Texture;
        m_Texture = id;
        m_TexelSize = texelSize;
        m_Alpha8Texture = alpha8;
        if (changed)
            DirtySyncTypeFlag(kSyncMaterial);
    }

    void CanvasRenderer::SetAlphaTexture(Texture* texture)
    {
        const TextureID id = texture != nullptr ? texture->GetTextureID() : TextureID();
        if (id == m_AlphaTexture)
            return;
        m_AlphaTexture = id;
        DirtySyncTypeFlag(kSyncMaterial);
    }

    // New slots hold a null material and surplus ones are dropped. A negative count becomes 0, so
    // -1 on an empty list changes nothing and queues nothing.
    void CanvasRenderer::SetMaterialCount(int count)
    {
        count = std::max(count, 0);
        if (count == int(m_Materials.size()))
            return;
        m_Materials.resize_initialized(count, PPtr<Material>());
        DirtySyncTypeFlag(kSyncMaterial);
    }

    void CanvasRenderer::SetPopMaterialCount(int count)
    {
        count = std::max(count, 0);
        if (count == int(m_PopMaterials.size()))
            return;
        m_PopMaterials.resize_initialized(count, PPtr<Material>());
        DirtySyncTypeFlag(kSyncMaterial);
    }

    void CanvasRenderer::SetMaterial(Material* material, int index)
    {
        if (SetMaterialAt(m_Materials, material, index))
            DirtySyncTypeFlag(kSyncMaterial);
    }

    void CanvasRenderer::SetPopMaterial(Material* material, int index)
    {
        if (SetMaterialAt(m_PopMaterials, material, index))
            DirtySyncTypeFlag(kSyncMaterial);
    }

    Material* CanvasRenderer::GetMaterial(int index) const { return GetMaterialAt(m_Materials, index); }
    Material* CanvasRenderer::GetPopMaterial(int index) const { return GetMaterialAt(m_PopMaterials, index); }

    // Both tests are needed: after DisableRectClipping the old rectangle is still stored, so
    // turning clipping on with the same rectangle must still mark a sync.
    void CanvasRenderer::EnableRectClipping(const Rectf& rect)
    {
        if (m_RectClipping && rect == m_ClipRect)
            return;
        m_RectClipping = true;
        m_ClipRect = rect;
        DirtySyncTypeFlag(kSyncClipRect);
    }

    void CanvasRenderer::DisableRectClipping()
    {
        if (!m_RectClipping)
            return;
        m_RectClipping = false;
        DirtySyncTypeFlag(kSyncClipRect);
    }

    // Marking the culling step also makes the sync recount the potential vertices, since a culled
    // renderer counts as none.
    void CanvasRenderer::SetShouldCull(bool cull)
    {
        if (cull == m_Cull)
            return;
        m_Cull = cull;
        DirtySyncTypeFlag(kSyncCulling);
    }

    void CanvasRenderer::SetHasPopInstruction(bool value)
    {
        if (value == m_HasPopInstruction)
            return;
        m_HasPopInstruction = value;
        // The list rebuild attaches or drops the pop record.
        if (m_ParentCanvas != nullptr)
            m_ParentCanvas->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
    }

    // Resets mesh, color, materials and both textures.
    void CanvasRenderer::Clear()
    {
        SetMesh(nullptr);
        m_Color = ColorRGBAf(1, 1, 1, 1);
        SetMaterialCount(0);
        SetTexture(nullptr);
        SetAlphaTexture(nullptr);
        // The setters above may find nothing to change and mark nothing, so every reset kind is
        // marked here. kSyncCleared lets the reset reach the records of a renderer that is already
        // inactive.
        DirtySyncTypeFlag(kSyncCleared | kSyncColor | kSyncVertexData | kSyncMaterial | kSyncBounds | kSyncWorldRect);
    }

    // For changes that may alter how elements are batched. One such mark before a sync makes the
    // whole sync treat the batches as changed.
    void CanvasRenderer::DirtySyncTypeFlag(uint16_t kinds) { DirtySyncTypeFlagPreservingBatch(uint16_t(kinds | kSyncBatch)); }

    // Bits are only ever added here, so this does not undo an earlier kSyncBatch. They are kept
    // even when there is no manager or parent canvas to queue with.
    void CanvasRenderer::DirtySyncTypeFlagPreservingBatch(uint16_t kinds)
    {
        m_SyncFlags = uint16_t(m_SyncFlags | kinds);
        if (CanvasManager* manager = GetCanvasManager())
            manager->AddDirtyRenderer(m_ParentCanvas, this);
    }

    // Bit 0 stands for the main record and bit 1 for the pop record, the layout SyncInstructions
    // tests: 3 means both are attached.
    int CanvasRenderer::GetSyncFlag() const
    {
        return (m_MainHandle.IsAttached() ? kSyncMain : 0) | (m_PopHandle.IsAttached() ? kSyncPop : 0);
    }

    void CanvasRenderer::SetParentCanvas(Canvas* canvas)
    {
        if (canvas == m_ParentCanvas)
            return;
        // The removal must use the old pointer, as dirty renderers are filed by canvas. Pending
        // bits survive the move, but the renderer is not queued with the new canvas until the next
        // mark.
        if (CanvasManager* manager = GetCanvasManager())
            manager->RemoveDirtyRenderer(m_ParentCanvas, this);
        m_ParentCanvas = canvas;
    }

    // The parent is set first so that the mark at the end queues the renderer with the right
    // canvas. All steps are marked because the record has received none of the renderer's state
    // yet.
    void CanvasRenderer::AttachToCanvas(JobFence& fence, Canvas* canvas, InstructionType type)
    {
        if (canvas == nullptr)
            return;
        SetParentCanvas(canvas);
        AddCanvasRendererToCanvas(fence, &GetHandle(type), canvas->GetCanvasData());
        // The canvas data was just cleared: its potential counts start again.
        m_PotentialVertices = 0;
        m_PotentialIndices = 0;
        DirtySyncTypeFlag(kSyncAllSteps);
    }

    // Keeps this renderer's share of the canvas totals current by adding only the difference from
    // its last share. With 4 vertices and 6 indices counted before and a pop record now doubling
    // them to 8 and 12, the totals grow by 4 and 6. Culling it afterwards takes 8 and 12 away
    // again.
    void CanvasRenderer::UpdatePotentialCounts()
    {
        if (m_ParentCanvas == nullptr || !m_MainHandle.IsAttached())
            return;
        int vertices = 0, indices = 0;
        if (!m_Cull)
        {
            const size_t count = std::min<size_t>(m_SubMeshes.size(), kMaxUISubMeshes);
            for (size_t i = 0; i < count; i++)
            {
                vertices += int(m_SubMeshes[i].vertexCount);
                indices += int(m_SubMeshes[i].indexCount);
            }
        }
        // The pop record draws the same submeshes once more, so the share is doubled.
        if (m_HasPopInstruction)
        {
            vertices *= 2;
            indices *= 2;
        }
        CanvasData& data = *m_MainHandle.data;
        data.potentialVertexCount += vertices - m_PotentialVertices;
        data.potentialIndexCount += indices - m_PotentialIndices;
        m_PotentialVertices = vertices;
        m_PotentialIndices = indices;
    }

    // Checks each submesh by itself, not their sum: several submeshes that each fit the limit give
    // no warning.
    void CanvasRenderer::WarnIfTooManyVertices()
    {
        if (m_WarnedTooManyVertices)
            return;
        const size_t count = std::min<size_t>(m_SubMeshes.size(), kMaxUISubMeshes);
        for (size_t i = 0; i < count; i++)
        {
            if (m_SubMeshes[i].vertexCount <= kMaxSubBatchVertices)
                continue;
            // 16-bit indices cannot address the rest: the record is never drawn.
            char text[256];
            snprintf(text, sizeof(text), "A canvas element's mesh has more than %d vertices in one submesh; it will not be drawn.",
                     int(kMaxSubBatchVertices));
            DebugStringToFile(text, 0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
            m_WarnedTooManyVertices = true;
            return;
        }
    }

    // Writes one kind of state into each record named in targets. The two records share everything
    // except the material list.
    void CanvasRenderer::SyncInstructions(uint16_t kind, int targets, bool preserve)
    {
        for (int t = 0; t < 2; t++)
        {
            if ((targets & (1 << t)) == 0)
                continue;
            CanvasHandle& handle = t == 0 ? m_MainHandle : m_PopHandle;
            const dynamic_array<PPtr<Material> >& materials = t == 0 ? m_Materials : m_PopMaterials;
            // These three kinds are exactly those in kSyncMoved, and only they may honor preserve.
            // Any other kind takes the writable record whatever the caller asks.
            const bool keepBatches = kind == kSyncTransform || kind == kSyncWorldRect || kind == kSyncClipRect;
            UIInstruction& instruction = keepBatches ? GetUIInstruction(handle, preserve) : GetUIInstructionWritable(handle);
            switch (kind)
            {
                case kSyncDepth: DoSyncDepth(instruction, handle.instructionIndex); break;
                case kSyncTransform:
                {
                    PROFILER_AUTO(kSyncTransformMarker, this);
                    const Matrix4x4f localToWorld = GetGameObject().GetComponentTransform().GetLocalToWorldMatrix();
                    // The matrix goes from the element's space to the world and then to the root
                    // canvas's space. The pop record uses the main handle's data as well, so both
                    // get the same transform.
                    Matrix4x4f transform = m_MainHandle.data->rootWorldToLocal;
                    transform *= localToWorld;
                    DoSyncTransform(instruction, transform);
                    break;
                }
                case kSyncCulling: DoSyncCulling(instruction, m_Cull); break;
                case kSyncVertexData: DoSyncVertexData(instruction, m_SubMeshes, m_MeshData, materials); break;
                case kSyncBounds: DoSyncBounds(instruction, m_MeshBounds); break;
                case kSyncWorldRect:
                {
                    PROFILER_AUTO(kSyncWorldRectMarker, this);
                    DoSyncWorldRect(instruction);
                    break;
                }
                case kSyncClipRect:
                {
                    PROFILER_AUTO(kSyncClipRectMarker, this);
                    DoSyncClipping(instruction, m_RectClipping, m_ClipRect);
                    break;
                }
                case kSyncColor: DoSyncColor(instruction, m_Color); break;
                case kSyncInheritedAlpha:
                {
                    // The walk up the parents is given the canvas's transform as its end; with no
                    // parent canvas there is no such end.
                    Transform* stop = m_ParentCanvas != nullptr ? m_ParentCanvas->GetGameObject().QueryComponentTransform() : nullptr;
                    DoSyncInheritedAlpha(instruction, CalculateNestedAlpha(GetGameObject().QueryComponentTransform(), stop, 1));
                    break;
                }
                case kSyncMaterial:
                    DoSyncMaterials(instruction, materials, m_SubMeshes, m_Texture, m_AlphaTexture, m_TexelSize, m_Alpha8Texture);
                    break;
                default: break;
            }
        }
    }

    // Without a main record, or while inactive and not cleared, it returns with the bits intact,
    // so they join those of the next sync that runs.
    void CanvasRenderer::SyncDirtyElements(JobFence& fence)
    {
        (void)fence;
        if (!m_MainHandle.IsAttached() || m_SyncFlags == 0)
            return;
        if (!IsActive() && (m_SyncFlags & kSyncCleared) == 0)
            return;
        const int targets = GetSyncFlag();
        // Moves alone give 0x013 and keep the batches. If a color change adds 0x840, the flags are
        // 0x853 and every step, the moves included, runs without preserving.
        const bool preserve = (m_SyncFlags & kSyncBatch) == 0;
        const uint16_t flags = m_SyncFlags;
        if ((flags & (kSyncCulling | kSyncVertexData)) != 0)
            UpdatePotentialCounts();
        if ((flags & kSyncVertexData) != 0)
            WarnIfTooManyVertices();
        // The order matters: the world rectangle step is handed nothing but the record, so
        // transform, vertex data and bounds are written before it. kSyncCleared and kSyncBatch are
        // not listed, as they steer the sync and write nothing.
        static const uint16_t kOrder[] = {kSyncDepth,    kSyncTransform, kSyncCulling, kSyncVertexData,     kSyncBounds,
                                          kSyncWorldRect, kSyncClipRect,  kSyncColor,   kSyncInheritedAlpha, kSyncMaterial};
        for (uint16_t kind : kOrder)
            if ((flags & kind) != 0)
                SyncInstructions(kind, targets, preserve);
        m_SyncFlags = 0;
    }

    // Picks the cheapest sufficient response: a move that keeps the batches, a list rebuild, or a
    // full move mark. While inactive, only a change of parent is handled.
    void CanvasRenderer::OnTransformChanged(int flags)
    {
        if (!IsActive() && (flags & kParentChanged) == 0)
            return;
        if (m_NextTransformChangeFromCanvas)
        {
            // The note from the canvas covers one change and is used up even if that change turns
            // out not to qualify for the short path.
            m_NextTransformChangeFromCanvas = false;
            // Pixel-perfect screen canvases are excluded, so even a change the canvas caused goes
            // the full way there.
            if ((flags & kChangedThroughParent) != 0 && !ScreenSpacePixelPerfect(m_ParentCanvas))
            {
                DirtySyncTypeFlagPreservingBatch(kSyncMoved);
                return;
            }
        }
        bool full = true;
        if ((flags & kParentChanged) != 0)
            full = OnParentingChanged();
        if ((flags & kSiblingOrderChanged) != 0 && m_MainHandle.IsAttached())
        {
            m_MainHandle.data->SetDirty(kCanvasDataInstructionsDirty);
            // A rebuild of the list attaches the renderer again and marks all steps, so a separate
            // move mark is not needed.
            full = false;
        }
        if ((flags & (kPositionChanged | kRotationChanged | kScaleChanged)) != 0 && ScreenSpacePixelPerfect(m_ParentCanvas))
            SendMessage(kOnRectTransformDimensionsChange);
        if (full)
            DirtySyncTypeFlag(kSyncMoved);
    }

    // Answers false whenever a canvas list was marked dirty, because the rebuild takes care of the
    // sync. True is left for a renderer with neither a canvas above it nor a record.
    bool CanvasRenderer::OnParentingChanged()
    {
        Canvas* canvas = GetGameObjectPtr() != nullptr ? FindParentCanvas(GetGameObject().QueryComponentTransform()) : nullptr;
        SetParentCanvas(canvas);
        if (canvas != nullptr)
        {
            canvas->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
            // When the record still lies in another canvas's data, that list must be rebuilt too,
            // or it would keep an element that has moved away.
            if (m_MainHandle.IsAttached() && m_MainHandle.data != &canvas->GetCanvasData())
                m_MainHandle.data->SetDirty(kCanvasDataInstructionsDirty);
            MarkParentCanvasDirtyAsNeeded(canvas);
            return false;
        }
        // Moved out from under any canvas: the old list is marked so that its rebuild can leave
        // this renderer out.
        if (m_MainHandle.IsAttached())
        {
            m_MainHandle.data->SetDirty(kCanvasDataInstructionsDirty);
            return false;
        }
        return true;
    }

    IMPLEMENT_OBJECT_SERIALIZE(CanvasRenderer)
}

void RegisterClass_CanvasRenderer()
{
    using UI::CanvasRenderer;
    // Passing InitializeClass here is what gets the three message handlers registered; without
    // them the renderer would not hear of transform, group or hierarchy changes.
    RegisterInitializeClassCallback(CanvasRenderer::GetClassIDStatic(), &CanvasRenderer::RegisterClass, &CanvasRenderer::InitializeClass,
                                    nullptr, nullptr);
}
