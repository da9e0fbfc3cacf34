#include "Runtime/UI/CanvasManager.h"

#include <algorithm>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace UI
{
    namespace
    {
        CanvasManager* s_Manager = nullptr;
    }

    bool CompareFunc(const Canvas* a, const Canvas* b)
    {
        const int modeA = a->GetRenderMode(), modeB = b->GetRenderMode();
        if (modeA != modeB)
            return modeA < modeB;
        if (modeA == Canvas::kScreenSpaceOverlay && a->GetSortingOrder() != b->GetSortingOrder())
            return a->GetSortingOrder() < b->GetSortingOrder();
        if (modeA == Canvas::kScreenSpaceCamera && a->GetPlaneDistance() != b->GetPlaneDistance())
            return a->GetPlaneDistance() > b->GetPlaneDistance();
        return a->GetInstanceID() < b->GetInstanceID();
    }

    void CanvasManager::AddCanvas(Canvas* canvas)
    {
        if (canvas == nullptr || std::find(m_Canvases.begin(), m_Canvases.end(), canvas) != m_Canvases.end())
            return;
        if (canvas->GetRenderMode() != Canvas::kScreenSpaceOverlay)
        {
            m_Canvases.push_back(canvas);
            return;
        }
        std::vector<Canvas*>::iterator at = m_Canvases.begin();
        while (at != m_Canvases.end() && (*at)->GetSortingOrder() <= canvas->GetSortingOrder())
            ++at;
        m_Canvases.insert(at, canvas);
    }

    void CanvasManager::RemoveCanvas(Canvas* canvas)
    {
        m_Canvases.erase(std::remove(m_Canvases.begin(), m_Canvases.end(), canvas), m_Canvases.end());
        m_DirtyRenderers.erase(canvas);
    }

    void CanvasManager::SortList() { std::sort(m_Canvases.begin(), m_Canvases.end(), &CompareFunc); }

    void CanvasManager::MarkAllCanvasesDirty()
    {
        for (Canvas* canvas : m_Canvases)
            canvas->MarkAllNestedCanvasesDirty();
    }

    int CanvasManager::GetRenderOrder(const Canvas* canvas) const
    {
        return int(std::find(m_Canvases.begin(), m_Canvases.end(), canvas) - m_Canvases.begin());
    }

    Vector2f CanvasManager::GetDisplaySize(int display)
    {
        (void)display;
        const ScreenManager* screen = GetScreenManagerPtr();
        return screen != nullptr ? Vector2f(float(screen->GetWidth()), float(screen->GetHeight())) : Vector2f(0, 0);
    }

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
        // Taken first, so nothing a sync triggers can change the set being walked.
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

    CanvasManager* GetCanvasManagerPtr() { return s_Manager; }

    void InitializeCanvasManager()
    {
        if (s_Manager == nullptr)
            s_Manager = new CanvasManager();
    }

    void CleanupCanvasManager()
    {
        delete s_Manager;
        s_Manager = nullptr;
    }
}
