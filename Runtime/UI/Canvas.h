#pragma once
// Canvas (class 223): the root of a retained-mode UI tree. It owns the
// instruction list of the canvas renderers below it and the batches built
// from it. Canvases nest; a nested canvas draws inside its parent's order
// unless it overrides sorting. Only the root's render mode, camera, target
// display and bucket size count. Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/UI/Batches.h"
#include "Runtime/UI/UIInstruction.h"

class Camera;

namespace UI
{
    class Canvas : public Behaviour
    {
        REGISTER_DERIVED_CLASS(Canvas, Behaviour, 223, false, true)
        DECLARE_OBJECT_SERIALIZE()
    public:
        enum RenderMode { kScreenSpaceOverlay = 0, kScreenSpaceCamera = 1, kWorldSpace = 2 };

        Canvas(const MemLabelId& label, ObjectCreationMode mode);
        ~Canvas() override;

        void Reset() override;
        void CheckConsistency() override;
        void AddToManager() override;
        void RemoveFromManager() override;

        // The root's mode; camera mode without a live camera answers overlay.
        RenderMode GetRenderMode() const;
        Camera* GetCamera() const;
        // Of the nearest canvas, from this one up, that overrides pixel perfect, else of the root.
        bool GetPixelPerfect() const;
        Canvas* GetRootCanvas();
        const Canvas* GetRootCanvas() const;
        Canvas* GetParentCanvas() const { return m_ParentCanvas; }
        void SetParentCanvasPointer(Canvas* parent) { m_ParentCanvas = parent; }

        CanvasData& GetCanvasData() { return m_CanvasData; }
        Batches& GetBatches() { return m_Batches; }
        // Completes the batch jobs, so the instruction list may change.
        JobFence& GetBatchFence() { return m_Batches.fence; }

        int GetOwnRenderMode() const { return m_RenderMode; }
        void SetOwnRenderModeForTests(int mode) { m_RenderMode = mode; }
        void SetPixelPerfectValue(bool value) { m_PixelPerfect = value; }
        void SetOverridePixelPerfect(bool value) { m_OverridePixelPerfect = value; }

    private:
        int m_RenderMode;
        PPtr<Camera> m_Camera;
        CanvasData m_CanvasData;
        Batches m_Batches;
        Canvas* m_ParentCanvas;
        float m_PlaneDistance;
        bool m_PixelPerfect;
        bool m_ReceivesEvents;
        bool m_OverrideSorting;
        bool m_OverridePixelPerfect;
        float m_SortingBucketNormalizedSize;
        int m_SortingLayerID;
        int16_t m_SortingOrder;
        int8_t m_TargetDisplay;
    };

    // The nearest enabled-or-not canvas on the transform's game object or above; null without one.
    Canvas* FindParentCanvas(Transform* transform);

    // Sets the instructions-dirty bit on the canvases above canvas (not on
    // canvas itself), stopping after the first that holds an instruction.
    void MarkParentCanvasDirtyAsNeeded(Canvas* canvas);
}

void RegisterClass_Canvas();
