/*
 * Holds the list of registered canvases and walks it at several points of the frame, each reached
 * through a player loop slot or a camera callback that forwards to the one manager. The passes
 * bring rect transforms up to date, align camera canvases, let scripts lay out, update batches,
 * queue geometry for cameras and draw overlays at once. The list's order is the order of each
 * walk, so it decides which overlay covers which. Beside it, a map collects the renderers waiting
 * for a sync under their canvas, until that canvas asks for them. Both hold plain pointers, so a
 * canvas has to be removed before it dies.
 */
#include "Runtime/UI/CanvasManager.h"

#include <algorithm>
#include <atomic>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ModuleScriptingClasses.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace UI
{
    namespace
    {
        // Null before InitializeCanvasManager and after CleanupCanvasManager, which is why the
        // slot functions below test it before forwarding.
        CanvasManager* s_Manager = nullptr;

        // Depth testing of canvas shaders: 4 (less-equal) in the cameras' queues, 8 (always) for overlays.
        void SetGUIZTestMode(float mode)
        {
            static const Prismel::FastPropertyName s_Name("korvi_GUIZTestMode");
            // The value is shared state that stays until the next call, so each emitting or
            // drawing pass sets its own mode first.
            if (g_SharedPassContext != nullptr)
                g_SharedPassContext->properties.SetFloat(s_Name, mode);
        }

        void SlotUpdateCanvasRectTransform()
        {
            if (s_Manager != nullptr)
                s_Manager->UpdateCanvasRectTransform();
        }
        void SlotAlignWithCamera()
        {
            if (s_Manager != nullptr)
                s_Manager->AlignCanvasRectTransformWithCamera();
        }
        void SlotWillRenderCanvases()
        {
            if (s_Manager != nullptr)
                s_Manager->WillRenderCanvases();
        }
        void SlotEmitWorldGeometry()
        {
            if (s_Manager != nullptr)
                s_Manager->EmitWorldGeometry();
        }
        void SlotEmitScreenSpaceCamerasGeometry()
        {
            if (s_Manager != nullptr)
                s_Manager->EmitScreenSpaceCamerasGeometry();
        }
        void SlotRenderOverlays(int display)
        {
            if (s_Manager != nullptr)
                s_Manager->RenderOverlays(display);
        }
        void EmitDataForCamera(const Camera& camera)
        {
            // The callback hands over a const camera while queuing geometry takes a mutable one,
            // hence the cast.
            if (s_Manager != nullptr)
                s_Manager->EmitGeometryForCamera(const_cast<Camera*>(&camera));
        }

        // A slot holding another module's function is left alone.
        template<class F>
        void ClearSlot(F& slot, F function)
        {
            if (slot == function)
                slot = nullptr;
        }
    }

    // Groups canvases by mode in enum order: overlay, camera, world. Overlays then run from low to
    // high sorting order, so the highest draws last and ends on top.
    bool CompareFunc(const Canvas* a, const Canvas* b)
    {
        const int modeA = a->GetRenderMode(), modeB = b->GetRenderMode();
        if (modeA != modeB)
            return modeA < modeB;
        if (modeA == Canvas::kScreenSpaceOverlay && a->GetSortingOrder() != b->GetSortingOrder())
            return a->GetSortingOrder() < b->GetSortingOrder();
        // Farther planes come first: distances 100 and 50 put the canvas at 100 ahead, so the
        // nearer one is queued after it.
        if (modeA == Canvas::kScreenSpaceCamera && a->GetPlaneDistance() != b->GetPlaneDistance())
            return a->GetPlaneDistance() > b->GetPlaneDistance();
        // Instance IDs settle ties, and are the only criterion between world canvases. Without
        // them std::sort, which is not stable, could swap equal canvases from one sort to the
        // next.
        return a->GetInstanceID() < b->GetInstanceID();
    }

    // Null and already listed canvases are ignored, so a canvas is never walked twice in a pass.
    // Camera and world canvases go to the end whatever their plane distance; only SortList puts
    // them in CompareFunc's order.
    void CanvasManager::AddCanvas(Canvas* canvas)
    {
        if (canvas == nullptr || std::find(m_Canvases.begin(), m_Canvases.end(), canvas) != m_Canvases.end())
            return;
        if (canvas->GetRenderMode() != Canvas::kScreenSpaceOverlay)
        {
            m_Canvases.push_back(canvas);
            return;
        }
        // Overlays draw in list order, so only their orders place it: a
        // camera or world canvas in between (its own order never re-sorts
        // the list) must not stop the walk.
        std::vector<Canvas*>::iterator at = m_Canvases.begin();
        // With overlay 0, a world canvas and overlay 5 in the list, a new overlay of order 2
        // passes the first two and lands before 5. Equal orders are passed as well, so a newcomer
        // draws over its equals until the next sort.
        while (at != m_Canvases.end() &&
               ((*at)->GetRenderMode() != Canvas::kScreenSpaceOverlay || (*at)->GetSortingOrder() <= canvas->GetSortingOrder()))
            ++at;
        m_Canvases.insert(at, canvas);
    }

    // Does nothing for a canvas that is not listed. The pending renderers go too, so no map key is
    // left pointing at a canvas that may be about to die.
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
        // The index counts canvases of all modes. One that is not listed gets the list's size, not
        // -1: with three canvases the answer is 3.
        return int(std::find(m_Canvases.begin(), m_Canvases.end(), canvas) - m_Canvases.begin());
    }

    Vector2f CanvasManager::GetDisplaySize(int display)
    {
        (void)display;
        const ScreenManager* screen = GetScreenManagerPtr();
        // Without a screen manager the size is zero, which RenderOverlays checks before it divides
        // by it.
        return screen != nullptr ? Vector2f(float(screen->GetWidth()), float(screen->GetHeight())) : Vector2f(0, 0);
    }

    void CanvasManager::AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
    {
        if (canvas == nullptr || !canvas->IsActive())
            return;
        // The set merges repeated marks, so a renderer marked several times before an update is
        // synced once.
        m_DirtyRenderers[canvas].insert(renderer);
    }

    void CanvasManager::RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
    {
        if (canvas == nullptr)
            return;
        // Looked up with find because operator[] would add an entry for a canvas that has none. An
        // emptied set may stay under its key; IsDirty and UpdateDirtyRenderers both cope with
        // that.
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
        // The swap leaves an empty set under the key. A renderer marked again during the walk
        // lands there and waits for the next call, and IsDirty already answers false for those
        // taken.
        renderers.swap(it->second);
        for (CanvasRenderer* renderer : renderers)
            renderer->SyncDirtyElements(fence);
    }

    bool CanvasManager::IsDirty(Canvas* canvas, CanvasRenderer* renderer) const
    {
        std::map<Canvas*, std::set<CanvasRenderer*> >::const_iterator it = m_DirtyRenderers.find(canvas);
        return it != m_DirtyRenderers.end() && it->second.count(renderer) != 0;
    }

    void CanvasManager::UpdateCanvasRectTransform()
    {
        // False leaves the camera alignment out; AlignCanvasRectTransformWithCamera does that in
        // its own pass.
        for (Canvas* canvas : m_Canvases)
            canvas->UpdateCanvasRectTransform(false);
    }

    void CanvasManager::AlignCanvasRectTransformWithCamera()
    {
        // A camera-mode canvas without a live camera answers overlay here, so it is skipped.
        for (Canvas* canvas : m_Canvases)
            if (canvas->GetRenderMode() == Canvas::kScreenSpaceCamera)
                canvas->AlignCanvasRectTransformWithCamera();
    }

    void CanvasManager::WillRenderCanvases()
    {
        // Scripts lay their elements out now; a throw does not stop the frame.
        if (const UIScriptingClasses* classes = GetUIScriptingClassesPtr())
        {
            static std::atomic<bool> s_Reported(false);
            if (IsModuleScriptingMethodAvailable(classes->canvasSendWillRenderCanvases, s_Reported,
                                                 "Canvas.SendWillRenderCanvases is missing: scripts are not told before canvases render."))
            {
                ScriptingInvocation invocation(classes->canvasSendWillRenderCanvases);
                invocation.Invoke();
            }
        }
        // A copy: a batch update may not, but a script reached from it could, change the list.
        const std::vector<Canvas*> canvases = m_Canvases;
        for (Canvas* canvas : canvases)
            if (std::find(m_Canvases.begin(), m_Canvases.end(), canvas) != m_Canvases.end())
                canvas->UpdateBatches(false);
    }

    void CanvasManager::EmitWorldGeometry()
    {
        SetGUIZTestMode(4);
        const RenderManager::CameraContainer offscreen = GetRenderManager().GetOffscreenCameras();
        const RenderManager::CameraContainer onscreen = GetRenderManager().GetOnscreenCameras();
        // One counter runs through all canvases and cameras of the pass; restarting it per canvas
        // would let batches of different canvases share an order.
        uint16_t counter = 0;
        for (Canvas* canvas : m_Canvases)
        {
            if (canvas->GetRenderMode() != Canvas::kWorldSpace)
                continue;
            for (const RenderManager::CameraContainer* list : {&offscreen, &onscreen})
                for (const PPtr<Camera>& camera : *list)
                    if (Camera* c = camera)
                        canvas->EmitWorldGeometry(c, counter, false);
        }
    }

    void CanvasManager::EmitScreenSpaceCamerasGeometry()
    {
        SetGUIZTestMode(4);
        uint16_t counter = 0;
        for (Canvas* canvas : m_Canvases)
            if (canvas->GetRenderMode() == Canvas::kScreenSpaceCamera)
                canvas->EmitWorldGeometry(canvas->GetCamera(), counter, false);
    }

    // Serves a single camera rendered on its own. World canvases are queued for it
    // unconditionally, camera canvases only when it is their own, and overlays not at all. Unlike
    // the two passes above, it forces the emission.
    void CanvasManager::EmitGeometryForCamera(Camera* camera)
    {
        SetGUIZTestMode(4);
        uint16_t counter = 0;
        for (Canvas* canvas : m_Canvases)
        {
            const Canvas::RenderMode mode = canvas->GetRenderMode();
            if (mode == Canvas::kWorldSpace || (mode == Canvas::kScreenSpaceCamera && canvas->GetCamera() == camera))
                canvas->EmitWorldGeometry(camera, counter, true);
        }
    }

    void CanvasManager::RenderOverlays(int display)
    {
        GfxDevice& device = GetGfxDevice();
        device.Clear(4, ColorRGBAf(0, 0, 0, 0), 1, 0);
        const Vector2f size = GetDisplaySize(display);
        device.SetViewport(RectInt(0, 0, int(size.x), int(size.y)));
        static const int s_ScreenParams = GetBuiltinVectorIndex("_ScreenParams");
        // A negative index means the shader parameter is not available. The size test keeps the
        // divisions finite; 1920 by 1080 stores 1920, 1080, about 1.00052 and about 1.00093.
        if (s_ScreenParams >= 0 && size.x > 0 && size.y > 0)
            device.GetBuiltinParamValues().vectors[s_ScreenParams] = Vector4f(size.x, size.y, 1 + 1 / size.x, 1 + 1 / size.y);
        SetGUIZTestMode(8);
        // These canvases draw immediately and with the depth test always passing, so list order
        // alone decides what covers what.
        for (Canvas* canvas : m_Canvases)
            if (canvas->GetTargetDisplay() == display && canvas->GetRenderMode() == Canvas::kScreenSpaceOverlay)
                canvas->RenderOverlays();
    }

    CanvasManager* GetCanvasManager() { return s_Manager; }

    // A second call returns early and leaves manager and slots as they are. Both rect transform
    // slots share one function, so that pass can run twice in a frame.
    void InitializeCanvasManager()
    {
        if (s_Manager != nullptr)
            return;
        s_Manager = new CanvasManager();
        gPlayerLoopCallbacks.CanvasUI6 = &SlotUpdateCanvasRectTransform;
        gPlayerLoopCallbacks.CanvasUI30 = &SlotUpdateCanvasRectTransform;
        gPlayerLoopCallbacks.CanvasUpdate39 = &SlotAlignWithCamera;
        gPlayerLoopCallbacks.CanvasUpdate40 = &SlotWillRenderCanvases;
        gPlayerLoopCallbacks.CanvasGeometry41 = &SlotEmitWorldGeometry;
        gPlayerLoopCallbacks.CanvasGeometry42 = &SlotEmitScreenSpaceCamerasGeometry;
        gPlayerLoopCallbacks.RenderCanvasOverlays43 = &SlotRenderOverlays;
        // Registering the callback twice would queue each canvas's geometry twice for the same
        // camera.
        if (!RenderCallbacks::Get().beforeStandaloneCameraRender.IsRegistered(&EmitDataForCamera))
            RenderCallbacks::Get().beforeStandaloneCameraRender.Register(&EmitDataForCamera);
    }

    void CleanupCanvasManager()
    {
        if (s_Manager == nullptr)
            return;
        delete s_Manager;
        // Cleared at once so that the slot functions and GetCanvasManager see null, not a deleted
        // manager.
        s_Manager = nullptr;
        ClearSlot<PlayerLoopCallbacks::Callback>(gPlayerLoopCallbacks.CanvasUI6, &SlotUpdateCanvasRectTransform);
        ClearSlot<PlayerLoopCallbacks::Callback>(gPlayerLoopCallbacks.CanvasUI30, &SlotUpdateCanvasRectTransform);
        ClearSlot<PlayerLoopCallbacks::Callback>(gPlayerLoopCallbacks.CanvasUpdate39, &SlotAlignWithCamera);
        ClearSlot<PlayerLoopCallbacks::Callback>(gPlayerLoopCallbacks.CanvasUpdate40, &SlotWillRenderCanvases);
        ClearSlot<PlayerLoopCallbacks::Callback>(gPlayerLoopCallbacks.CanvasGeometry41, &SlotEmitWorldGeometry);
        ClearSlot<PlayerLoopCallbacks::Callback>(gPlayerLoopCallbacks.CanvasGeometry42, &SlotEmitScreenSpaceCamerasGeometry);
        ClearSlot<PlayerLoopCallbacks::DisplayCallback>(gPlayerLoopCallbacks.RenderCanvasOverlays43, &SlotRenderOverlays);
        RenderCallbacks::Get().beforeStandaloneCameraRender.Unregister(&EmitDataForCamera);
    }

    void UnloadAllCanvasesFromGfxDevice()
    {
        dynamic_array<Object*> canvases(kMemTempAlloc);
        // Searches all loaded objects instead of the manager's list, so it works without a manager
        // and also reaches canvases that are not registered, such as nested ones that do not
        // override sorting.
        Object::FindObjectsOfType(Canvas::GetClassIDStatic(), canvases);
        for (Object* object : canvases)
            static_cast<Canvas*>(object)->UnloadFromGfxDevice();
    }
}
