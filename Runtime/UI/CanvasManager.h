#pragma once
// The canvas manager: which canvas renderers must copy their state into
// their records before their canvas builds its batches. Sets iterate in
// ascending address order. Main thread only.
#include <map>
#include <set>
#include "Runtime/Jobs/JobTypes.h"

namespace UI
{
    class Canvas;
    class CanvasRenderer;

    class CanvasManager
    {
    public:
        // Nothing for a null canvas or one whose game object is inactive.
        void AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
        void RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
        void RemoveAllDirtyRenderers(Canvas* canvas);
        // Syncs the canvas's queued renderers in set order, then empties the set.
        void UpdateDirtyRenderers(JobFence& fence, Canvas* canvas);
        bool IsDirty(Canvas* canvas, CanvasRenderer* renderer) const;

    private:
        std::map<Canvas*, std::set<CanvasRenderer*> > m_DirtyRenderers;
    };

    CanvasManager& GetCanvasManager();
}
