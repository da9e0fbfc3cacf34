#include "Runtime/UI/CanvasManager.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace UI
{
    void CanvasManager::AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
    {
        if (canvas == nullptr || !canvas->IsActive())
            return;
        m_DirtyRenderers[canvas].insert(renderer);
    }

    void CanvasManager::RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
    {
        if (canvas == nullptr)
            return;
        std::map<Canvas*, std::set<CanvasRenderer*> >::iterator it = m_DirtyRenderers.find(canvas);
        if (it != m_DirtyRenderers.end())
            it->second.erase(renderer);
    }

    void CanvasManager::RemoveAllDirtyRenderers(Canvas* canvas)
    {
        if (canvas != nullptr)
            m_DirtyRenderers.erase(canvas);
    }

    void CanvasManager::UpdateDirtyRenderers(JobFence& fence, Canvas* canvas)
    {
        std::map<Canvas*, std::set<CanvasRenderer*> >::iterator it = m_DirtyRenderers.find(canvas);
        if (it == m_DirtyRenderers.end())
            return;
        // A sync never queues (it clears the flags), but take the set first so
        // nothing it triggers can change what is being walked.
        std::set<CanvasRenderer*> renderers;
        renderers.swap(it->second);
        for (CanvasRenderer* renderer : renderers)
            renderer->SyncDirtyElements(fence);
    }

    bool CanvasManager::IsDirty(Canvas* canvas, CanvasRenderer* renderer) const
    {
        std::map<Canvas*, std::set<CanvasRenderer*> >::const_iterator it = m_DirtyRenderers.find(canvas);
        return it != m_DirtyRenderers.end() && it->second.count(renderer) != 0;
    }

    CanvasManager& GetCanvasManager()
    {
        static CanvasManager s_Manager;
        return s_Manager;
    }
}
