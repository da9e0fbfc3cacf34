#pragma once
// Canvas (class 223): the root of a retained-mode UI tree. It owns the
// instruction list of the canvas renderers below it, rebuilds that list when
// the hierarchy changes, starts the batch jobs when records changed, drives
// its rect transform in the screen-space modes and holds the batches for
// drawing. Canvases nest; a nested canvas draws inside its parent's order
// unless it overrides sorting, in which case the manager sorts it like a
// root. Only the root's render mode, camera, target display, scale factor
// and bucket size count. Main thread only.
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/IntermediateUsers.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/UI/Batches.h"
#include "Runtime/UI/UIInstruction.h"

class Camera;
class Transform;

namespace UI
{
    class RectTransform;

    class Canvas : public Behaviour
    {
        REGISTER_DERIVED_CLASS(Canvas, Behaviour, 223, false, true)
        DECLARE_OBJECT_SERIALIZE()
    public:
        enum RenderMode { kScreenSpaceOverlay = 0, kScreenSpaceCamera = 1, kWorldSpace = 2 };

        Canvas(const MemLabelId& label, ObjectCreationMode mode);
        ~Canvas() override;

        static void InitializeClass();
        static void CleanupClass();

        void Reset() override;
        void MainThreadCleanup() override;
        // The canvases below that drew in this one find the canvas above it.
        void WillDestroyComponent() override;
        void AwakeFromLoad(AwakeFromLoadMode mode) override;
        void CheckConsistency() override;
        void AddToManager() override;
        void RemoveFromManager() override;
        // Drops the batches' device buffers and sheets; the next frame rebuilds them.
        virtual void UnloadFromGfxDevice();

        // The root's mode; camera mode without a live camera answers overlay.
        RenderMode GetRenderMode() const;
        int GetOwnRenderMode() const { return m_RenderMode; }
        Camera* GetCamera() const;
        PPtr<Camera> GetCameraPPtr() const { return m_Camera; }
        int GetSortingOrder() const;
        int GetSortingLayerID() const;
        const Canvas* GetOrderOverrideCanvas() const;
        // Of the nearest canvas, from this one up, that overrides pixel perfect, else of the root.
        bool GetPixelPerfect() const;
        int GetTargetDisplay() const;
        float GetSortingBucketNormalizedSize() const;
        std::string GetSortingLayerName() const;
        Rectf GetPixelRect() const;
        Matrix4x4f GetRootLocalToWorldMatrix() const;
        Matrix4x4f GetRootWorldToLocalMatrix() const;
        float CalculateCanvasAlpha() const;
        int CalculateMinBucketSize() const;

        void SetRenderMode(int mode);
        void SetCamera(PPtr<Camera> camera);
        void SetScaleFactor(float factor);
        float GetScaleFactor() const { return GetRootCanvas()->m_ScaleFactor; }
        void SetReferencePixelsPerUnit(float value);
        float GetReferencePixelsPerUnit() const { return GetRootCanvas()->m_ReferencePixelsPerUnit; }
        void SetPlaneDistance(float distance);
        float GetPlaneDistance() const { return m_PlaneDistance; }
        void SetPixelPerfect(bool value);
        void SetOverridePixelPerfect(bool value) { m_OverridePixelPerfect = value; }
        bool GetOverridePixelPerfect() const { return m_OverridePixelPerfect; }
        void SetSortingOrder(int order);
        void SetSortingLayerID(int id);
        void SetSortingLayerName(const std::string& name);
        void SetTargetDisplay(int display);
        void SetSortingBucketNormalizedSize(float size);
        void SetOverrideSorting(bool value);
        bool GetOverrideSorting() const { return m_OverrideSorting; }
        int GetCachedSortingLayerValue() const { return m_CachedSortingLayerValue; }
        float GetOrderInParent() const { return m_OrderInParent; }

        Canvas* GetRootCanvas() { return const_cast<Canvas*>(static_cast<const Canvas*>(this)->GetRootCanvas()); }
        const Canvas* GetRootCanvas() const;
        Canvas* GetParentCanvas() const { return m_ParentCanvas; }
        const std::vector<Canvas*>& GetNestedCanvases() const { return m_NestedCanvases; }
        CanvasData& GetCanvasData() { return m_CanvasData; }
        Batches& GetBatches() { return m_Batches; }
        // Completes the batch jobs, so the instruction list may change.
        JobFence& GetBatchFence() { return m_Batches.fence; }
        RectTransform* GetRectTransform() const;

        // The nearest canvas above, passing over leaving (a canvas being
        // destroyed); a change re-registers this canvas.
        void SyncTransformParent(const Canvas* leaving = nullptr);
        // Rebuilds the instruction list when it is marked dirty.
        void UpdateBatchOrder();
        void UpdateBatches(bool updateRectTransform);
        void UpdateCanvasRectTransform(bool alignWithCamera);
        void AlignCanvasRectTransformWithCamera();
        void UpdateCanvasInvMatrix();

        void AddNestedCanvas(Canvas* canvas);
        void RemoveNestedCanvas(Canvas* canvas);
        bool NestedCanvasListContains(const Canvas* canvas) const;
        void MarkAllNestedCanvasesDirty();

        const MinMaxAABB& GetCanvasMeshBounds() const { return m_Batches.bounds; }
        const MinMaxAABB& EncapsulateChildrenMeshBounds();
        const MinMaxAABB& GetRootCanvasMeshBounds();
        void SetCachedMeshBoundsDirty();

        void TransformChanged(int flags);
        void CanvasHierarchyChanged();

        // Drawing: every path first waits for the last build.
        void WaitOnBatchGeneration();
        // Draws this overlay canvas and its nested canvases now.
        void RenderOverlays();
        // Queues this canvas and its nested canvases for a camera; counter
        // orders the queued batches across all canvases of one pass.
        void EmitWorldGeometry(Camera* camera, uint16_t& counter, bool force);
        void DrawRawMesh(const Batch& batch, GfxBuffer* vertexBuffer, GfxBuffer* indexBuffer);
        void DrawIntermediateRenderer(const Batch& batch, const Matrix4x4f& matrix, int layer, Camera* camera, uint16_t order);
        void SetupOverlayMatrices();
        // Orthographic over the target display, times the root's local-to-world (vertices are in root space).
        Matrix4x4f GetProjectionMatrix() const;
        // Layer value in the upper half, order in the lower, both offset to be unsigned.
        static uint32_t CalculateSortingKey(int sortingLayerValue, int sortingOrder);

    private:
        void CollectCanvasInstructions(Transform& node, int& counter);
        void UpdateEventIndexes();
        void NumberEventIndexes(int& next);
        void SortNestedCanvases();
        void ApplyOverrideSorting(bool value);
        void RefreshSortingLayerValue();
        bool IsRegistered() const;
        void ResortManagerList();
        void Register();
        void Unregister();
        int AlignWithCamera(bool notify);
        void MarkRenderersMovedByCanvas(Transform& node);
        void ReleaseNestedCanvasesBelow(Transform& node);
        void ReleaseRenderersBelow(Transform& node);
        template<class DrawBatch, class DrawNested>
        void WalkBatches(DrawBatch drawBatch, DrawNested drawNested);

        int m_RenderMode;
        PPtr<Camera> m_Camera;
        CanvasData m_CanvasData;
        Batches m_Batches;
        Canvas* m_ParentCanvas;
        float m_OrderInParent;
        float m_ScaleFactor;
        float m_ReferencePixelsPerUnit;
        float m_PlaneDistance;
        bool m_PixelPerfect;
        bool m_OverridePixelPerfect;
        bool m_ReceivesEvents;
        bool m_OverrideSorting;
        bool m_DrivesRectTransform;
        bool m_CachedMeshBoundsDirty;
        float m_SortingBucketNormalizedSize;
        int m_SortingLayerID;
        int16_t m_SortingOrder;
        int8_t m_TargetDisplay;
        MinMaxAABB m_CachedMeshBounds;
        float m_CachedPlaneDistance;
        bool m_CachedPixelPerfect;
        bool m_CachedOverrideSorting;
        float m_CachedSortingBucketNormalizedSize;
        int16_t m_CachedSortingLayerValue;
        std::vector<Canvas*> m_NestedCanvases;
        IntermediateUsers m_IntermediateUsers;
    };

    // The nearest canvas on the transform's game object or above; null without one.
    Canvas* FindParentCanvas(Transform* transform);

    // Sets the instructions-dirty bit on the canvases above canvas (not on
    // canvas itself), stopping after the first that holds an instruction.
    void MarkParentCanvasDirtyAsNeeded(Canvas* canvas);
}

void RegisterClass_Canvas();
