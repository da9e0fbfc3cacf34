#pragma once
// The canvas manager: the UI module's one registry. It holds every canvas
// that sorts on its own (roots, and nested canvases that override sorting)
// in draw order, and the canvas renderers whose state must be copied into
// their records before their canvas builds batches (sets iterate in
// ascending address order). Main thread only.
#include <map>
#include <set>
#include <vector>
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Vector2.h"

class Camera;

namespace UI
{
    class Canvas;
    class CanvasRenderer;

    // Draw order: overlay, camera, world; overlays by sorting order, camera
    // canvases by plane distance (the farther first); then by instance ID.
    bool CompareFunc(const Canvas* a, const Canvas* b);

    class CanvasManager
    {
    public:
        // An overlay canvas goes before the first with a greater sorting order; others at the end.
        void AddCanvas(Canvas* canvas);
        void RemoveCanvas(Canvas* canvas);
        void SortList();
        void MarkAllCanvasesDirty();
        // The canvas's place in the list, the list size when absent.
        int GetRenderOrder(const Canvas* canvas) const;
        const std::vector<Canvas*>& GetCanvases() const { return m_Canvases; }
        // The screen's size; every display is the screen here.
        static Vector2f GetDisplaySize(int display);

        // Nothing for a null canvas or one whose game object is inactive.
        void AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
        void RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
        void RemoveAllDirtyRenderers(Canvas* canvas);
        // Syncs the canvas's queued renderers in set order, then empties the set.
        void UpdateDirtyRenderers(JobFence& fence, Canvas* canvas);
        bool IsDirty(Canvas* canvas, CanvasRenderer* renderer) const;

        // The frame's steps (the player-loop slots call these).
        void UpdateCanvasRectTransform();
        void AlignCanvasRectTransformWithCamera();
        void WillRenderCanvases();
        void EmitWorldGeometry();
        void EmitScreenSpaceCamerasGeometry();
        // For a camera rendered on demand: its camera canvases and every world canvas, even while it is disabled.
        void EmitGeometryForCamera(Camera* camera);
        void RenderOverlays(int display);

    private:
        std::vector<Canvas*> m_Canvases;
        std::map<Canvas*, std::set<CanvasRenderer*> > m_DirtyRenderers;
    };

    // Null before InitializeCanvasManager and after CleanupCanvasManager.
    CanvasManager* GetCanvasManager();
    void InitializeCanvasManager();
    void CleanupCanvasManager();
    // Every canvas drops its device buffers (the device lost them) and rebuilds next frame.
    void UnloadAllCanvasesFromGfxDevice();
}
