#pragma once
// CanvasRenderer (class 222): how a UI element reaches its canvas. Setters
// record which kinds of state changed and queue the renderer with the
// canvas manager; once per frame, before its canvas builds batches, the
// renderer copies only the changed kinds into its record. A renderer may
// own a second "pop" record that draws after all of its descendants (used
// to close stencil masks). Main thread only.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/UI/UIInstruction.h"
#include "Runtime/Utilities/dynamic_array.h"

class Material;
class Mesh;
class Texture;
class SharedMeshData;

namespace UI
{
    class Canvas;

    class CanvasRenderer : public Korvi::Component
    {
        REGISTER_DERIVED_CLASS(CanvasRenderer, Korvi::Component, 222, false, true)
        DECLARE_OBJECT_SERIALIZE()
    public:
        enum SyncKind : uint16_t
        {
            kSyncWorldRect = 0x001,
            kSyncTransform = 0x002,
            kSyncBounds = 0x004,
            kSyncMaterial = 0x008,
            kSyncClipRect = 0x010,
            kSyncVertexData = 0x020,
            kSyncColor = 0x040,
            kSyncInheritedAlpha = 0x080,
            kSyncDepth = 0x100,
            kSyncCulling = 0x200,
            kSyncCleared = 0x400, // lets a sync run while the renderer is inactive
            kSyncBatch = 0x800,   // the change can alter the batches
            kSyncAllSteps = 0x3FF,
            kSyncMoved = kSyncWorldRect | kSyncTransform | kSyncClipRect
        };
        // Which records a sync writes.
        enum SyncFlag { kSyncMain = 1, kSyncPop = 2, kSyncBoth = 3 };
        enum InstructionType { kMainInstruction = 0, kPopInstruction = 1 };

        CanvasRenderer(const MemLabelId& label, ObjectCreationMode mode);
        ~CanvasRenderer() override;

        static void InitializeClass();

        void MainThreadCleanup() override;
        void AwakeFromLoad(AwakeFromLoadMode mode) override;
        void CheckConsistency() override;
        void WillDestroyComponent() override;

        void SetColor(const ColorRGBAf& color);
        ColorRGBAf GetColor() const { return m_Color; }
        void SetMesh(Mesh* mesh);
        void SetTexture(Texture* texture);
        void SetAlphaTexture(Texture* texture);
        void SetMaterialCount(int count);
        void SetPopMaterialCount(int count);
        int GetMaterialCount() const { return int(m_Materials.size()); }
        int GetPopMaterialCount() const { return int(m_PopMaterials.size()); }
        void SetMaterial(Material* material, int index);
        void SetPopMaterial(Material* material, int index);
        Material* GetMaterial(int index) const;
        Material* GetPopMaterial(int index) const;
        void EnableRectClipping(const Rectf& rect);
        void DisableRectClipping();
        bool GetRectClipping() const { return m_RectClipping; }
        void SetShouldCull(bool cull);
        bool GetShouldCull() const { return m_Cull; }
        void SetHasPopInstruction(bool value);
        bool GetHasPopInstruction() const { return m_HasPopInstruction; }
        void Clear();

        bool HasMoved() const { return (m_SyncFlags & (kSyncWorldRect | kSyncTransform | kSyncBounds | kSyncCleared)) != 0; }
        int GetRelativeDepth() const { return m_MainHandle.IsAttached() ? m_MainHandle.instructionIndex : -1; }
        int GetAbsoluteDepth() const { return m_MainHandle.IsAttached() ? m_MainHandle.eventIndex : -1; }
        uint16_t GetSyncFlags() const { return m_SyncFlags; }

        void AttachToCanvas(JobFence& fence, Canvas* canvas, InstructionType type);
        void SetParentCanvas(Canvas* canvas);
        Canvas* GetParentCanvas() const { return m_ParentCanvas; }
        void SyncDirtyElements(JobFence& fence);
        void SetNextTransformChangedTriggeredByCanvas() { m_NextTransformChangeFromCanvas = true; }
        void DirtySyncTypeFlag(uint16_t kinds);
        void DirtySyncTypeFlagPreservingBatch(uint16_t kinds);
        // The set of attached handles.
        int GetSyncFlag() const;

        CanvasHandle& GetHandle(InstructionType type) { return type == kMainInstruction ? m_MainHandle : m_PopHandle; }

        void OnTransformChanged(int flags);
        // Answers whether the caller still has to mark a full re-sync.
        bool OnParentingChanged();

    private:
        void ReleaseMeshData();
        void UpdatePotentialCounts();
        void SyncInstructions(uint16_t kind, int targets, bool preserve);
        void WarnIfTooManyVertices();

        ColorRGBAf m_Color;
        SharedMeshData* m_MeshData; // one reference held while set
        MinMaxAABB m_MeshBounds;
        dynamic_array<SubMesh> m_SubMeshes;
        dynamic_array<PPtr<Material> > m_Materials;
        dynamic_array<PPtr<Material> > m_PopMaterials;
        TextureID m_Texture;
        TextureID m_AlphaTexture;
        Vector4f m_TexelSize;
        Rectf m_ClipRect;
        Canvas* m_ParentCanvas;
        int m_PotentialVertices;
        int m_PotentialIndices;
        CanvasHandle m_MainHandle;
        CanvasHandle m_PopHandle;
        uint16_t m_SyncFlags;
        bool m_Alpha8Texture;
        bool m_Cull;
        bool m_RectClipping;
        bool m_HasPopInstruction;
        bool m_NextTransformChangeFromCanvas;
        bool m_WarnedTooManyVertices; // the undrawable-mesh warning is given once per renderer
    };
}

void RegisterClass_CanvasRenderer();
