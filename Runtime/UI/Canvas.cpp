#include "Runtime/UI/Canvas.h"

#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/UI/CanvasManager.h"

namespace UI
{
    Canvas::Canvas(const MemLabelId& label, ObjectCreationMode mode)
        : Behaviour(label, mode), m_RenderMode(kWorldSpace), m_ParentCanvas(nullptr), m_PlaneDistance(100), m_PixelPerfect(false),
          m_ReceivesEvents(true), m_OverrideSorting(false), m_OverridePixelPerfect(false), m_SortingBucketNormalizedSize(0),
          m_SortingLayerID(0), m_SortingOrder(0), m_TargetDisplay(0)
    {
    }

    Canvas::~Canvas() {}

    void Canvas::Reset()
    {
        Behaviour::Reset();
        m_RenderMode = kWorldSpace;
        m_PlaneDistance = 100;
        m_PixelPerfect = false;
        m_ReceivesEvents = true;
        m_OverrideSorting = false;
        m_OverridePixelPerfect = false;
        m_SortingBucketNormalizedSize = 0;
        m_SortingLayerID = 0;
        m_SortingOrder = 0;
        m_TargetDisplay = 0;
    }

    template<class TransferFunction>
    void Canvas::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.SetVersion(2);
        transfer.Transfer(m_RenderMode, "m_RenderMode");
        transfer.Transfer(m_Camera, "m_Camera");
        transfer.Transfer(m_PlaneDistance, "m_PlaneDistance");
        transfer.Transfer(m_PixelPerfect, "m_PixelPerfect");
        transfer.Transfer(m_ReceivesEvents, "m_ReceivesEvents");
        transfer.Transfer(m_OverrideSorting, "m_OverrideSorting");
        transfer.Transfer(m_OverridePixelPerfect, "m_OverridePixelPerfect");
        transfer.Transfer(m_SortingBucketNormalizedSize, "m_SortingBucketNormalizedSize");
        transfer.Align();
        transfer.Transfer(m_SortingLayerID, "m_SortingLayerID");
        transfer.Transfer(m_SortingOrder, "m_SortingOrder");
        transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
        // A damaged file may hold anything: an unknown mode draws in world
        // space, and the bucket size stays in its [0, 1] contract.
        if (m_RenderMode < kScreenSpaceOverlay || m_RenderMode > kWorldSpace)
            m_RenderMode = kWorldSpace;
        if (!(m_SortingBucketNormalizedSize >= 0))
            m_SortingBucketNormalizedSize = 0;
        else if (m_SortingBucketNormalizedSize > 1)
            m_SortingBucketNormalizedSize = 1;
    }

    void Canvas::CheckConsistency()
    {
        Behaviour::CheckConsistency();
        if (m_RenderMode < kScreenSpaceOverlay || m_RenderMode > kWorldSpace)
            m_RenderMode = kWorldSpace;
    }

    void Canvas::AddToManager() {}

    // A disabled canvas syncs nothing: its renderers re-sync in full when the
    // list is rebuilt on enabling.
    void Canvas::RemoveFromManager() { GetCanvasManager().RemoveAllDirtyRenderers(this); }

    const Canvas* Canvas::GetRootCanvas() const
    {
        const Canvas* c = this;
        while (c->m_ParentCanvas != nullptr)
            c = c->m_ParentCanvas;
        return c;
    }

    Canvas* Canvas::GetRootCanvas() { return const_cast<Canvas*>(static_cast<const Canvas*>(this)->GetRootCanvas()); }

    Canvas::RenderMode Canvas::GetRenderMode() const
    {
        const Canvas* root = GetRootCanvas();
        if (root->m_RenderMode == kScreenSpaceCamera && root->GetCamera() == nullptr)
            return kScreenSpaceOverlay;
        return RenderMode(root->m_RenderMode);
    }

    Camera* Canvas::GetCamera() const { return GetRootCanvas()->m_Camera; }

    bool Canvas::GetPixelPerfect() const
    {
        for (const Canvas* c = this; c != nullptr; c = c->m_ParentCanvas)
        {
            if (c->m_OverridePixelPerfect || c->m_ParentCanvas == nullptr)
                return c->m_PixelPerfect;
        }
        return false;
    }

    Canvas* FindParentCanvas(Transform* transform)
    {
        for (Transform* t = transform; t != nullptr; t = t->GetParent())
        {
            GameObject* gameObject = t->GetGameObjectPtr();
            if (gameObject == nullptr)
                continue;
            if (Canvas* canvas = gameObject->QueryComponent<Canvas>())
                return canvas;
        }
        return nullptr;
    }

    void MarkParentCanvasDirtyAsNeeded(Canvas* canvas)
    {
        if (canvas == nullptr)
            return;
        for (Canvas* c = canvas->GetParentCanvas(); c != nullptr; c = c->GetParentCanvas())
        {
            c->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
            if (!c->GetCanvasData().instructions.empty())
                return;
        }
    }

    IMPLEMENT_OBJECT_SERIALIZE(Canvas)
}

void RegisterClass_Canvas()
{
    using UI::Canvas;
    RegisterInitializeClassCallback(Canvas::GetClassIDStatic(), &Canvas::RegisterClass, nullptr, nullptr, nullptr);
}
