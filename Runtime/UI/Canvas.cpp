/*
 * Collects the renderers below a canvas into an ordered instruction list, schedules the jobs that
 * cut it into batches, and keeps the canvas's place in a tree of canvases. A canvas without a
 * parent, or one that overrides sorting, belongs in the manager's list; any other belongs in its
 * parent's nested list. Changes mostly set dirty bits, and UpdateBatches later syncs the fence,
 * rebuilds the list if its bit is set, schedules the batch build if that bit is set, and goes on
 * to the nested canvases. Render mode, camera and scale factor are read and written on the root
 * canvas. The batch fence stands between a scheduled build and code that clears the instructions
 * or batches it uses.
 */
#include "Runtime/UI/Canvas.h"

#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/UIJobs.h"

namespace UI
{
    namespace
    {
        const ProfilerInformation kBuildBatchMarker("Canvas.BuildBatch");
        // Lower bound for the scale factor and the reference pixels per unit. The rect transform
        // update divides by the scale factor, so zero must not get through.
        const float kMinScaleFactor = 0.0001F;
        // Used where the stored bucket size is 0, which stands for "not set".
        const float kDefaultBucketSize = 0.1F;
        const int kMinBucketSizeWithoutRect = 120;

        // Fields overwritten in place (an editing tool or a script wrote them).
        const int kFieldsOverwrittenAwake = 16;

        // A message without an int payload counts as flags 0: the parent and sibling order checks
        // are skipped, but the renderers are still marked and the cached matrix is still
        // refreshed.
        void OnCanvasTransformChangedMessage(void* receiver, int, MessageData& data)
        {
            static_cast<Canvas*>(receiver)->TransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
        }

        void OnCanvasOwnHierarchyChangedMessage(void* receiver, int, MessageData&) { static_cast<Canvas*>(receiver)->CanvasHierarchyChanged(); }

        // The message travels through the transform, so a canvas without a game object or
        // transform sends nothing.
        void BroadcastFromCanvas(Canvas& canvas, const MessageIdentifier& message)
        {
            GameObject* gameObject = canvas.GetGameObjectPtr();
            Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
            if (transform == nullptr)
                return;
            MessageData none;
            transform->BroadcastMessageAny(message, none);
        }

        // Tolerant comparison for anchors and pivot, so that rounding noise does not make every
        // layout update write them again.
        bool DiffersBeyondRounding(const Vector2f& a, const Vector2f& b) { return !CompareApproximately(a.x, b.x) || !CompareApproximately(a.y, b.y); }

        // Answers null when there is no game object or no transform; callers have to check.
        Transform* CanvasTransformOf(const Canvas& canvas)
        {
            GameObject* gameObject = canvas.GetGameObjectPtr();
            return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
        }
    }

    // The cached copies start with the same values as the fields they shadow. AwakeFromLoad
    // compares the two to find fields overwritten in place, so a new shadowed field needs matching
    // defaults here.
    Canvas::Canvas(const MemLabelId& label, ObjectCreationMode mode)
        : Behaviour(label, mode), m_RenderMode(kWorldSpace), m_ParentCanvas(nullptr), m_OrderInParent(0), m_ScaleFactor(1),
          m_ReferencePixelsPerUnit(100), m_PlaneDistance(100), m_PixelPerfect(false), m_OverridePixelPerfect(false), m_ReceivesEvents(true),
          m_OverrideSorting(false), m_DrivesRectTransform(false), m_CachedMeshBoundsDirty(true), m_SortingBucketNormalizedSize(0),
          m_SortingLayerID(0), m_SortingOrder(0), m_TargetDisplay(0), m_CachedPlaneDistance(100), m_CachedPixelPerfect(false),
          m_CachedOverrideSorting(false), m_CachedSortingBucketNormalizedSize(0), m_CachedSortingLayerValue(0)
    {
    }

    Canvas::~Canvas() {}

    // The transform message is registered with an int parameter because its change flags decide
    // what TransformChanged does. The manager set up here is released in CleanupClass.
    void Canvas::InitializeClass()
    {
        GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &OnCanvasTransformChangedMessage, kMessageParameterInt);
        GameObject::RegisterMessageHandler(GetClassIDStatic(), kCanvasHierarchyChanged, &OnCanvasOwnHierarchyChangedMessage, 0);
        InitializeCanvasManager();
    }

    void Canvas::CleanupClass() { CleanupCanvasManager(); }

    // The scale factor and reference pixels per unit are not among the values transferred below,
    // and they keep their current values here.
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

    // The strings and their order describe the stored form of a canvas, so renaming or moving an
    // entry affects data already saved.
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
        // Brings the stream back to an aligned position, since the run of bools above need not end
        // on one.
        transfer.Align();
        transfer.Transfer(m_SortingLayerID, "m_SortingLayerID");
        transfer.Transfer(m_SortingOrder, "m_SortingOrder");
        transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
        // A damaged file may hold anything: an unknown mode draws in world
        // space, the bucket size keeps its [0, 1] contract (NaN as 0) and a
        // plane distance that is not a number stays at its default.
        if (m_RenderMode < kScreenSpaceOverlay || m_RenderMode > kWorldSpace)
            m_RenderMode = kWorldSpace;
        m_SortingBucketNormalizedSize = Clamp01(m_SortingBucketNormalizedSize);
        if (!std::isfinite(m_PlaneDistance))
            m_PlaneDistance = 100;
    }

    // The instruction data goes first, together with the fence, because a build scheduled earlier
    // may still read the instructions and write the batches. The sheets and device buffers follow,
    // then the intermediate users are told.
    void Canvas::MainThreadCleanup()
    {
        JobFence& fence = GetBatchFence();
        ClearCanvasData(fence, m_CanvasData);
        m_Batches.Destroy();
        m_IntermediateUsers.Notify(kAssetDeleted);
        Super::MainThreadCleanup();
    }

    void Canvas::AwakeFromLoad(AwakeFromLoadMode mode)
    {
        Super::AwakeFromLoad(mode);
        m_CanvasData.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
        // An unregistered canvas leaves its rect transform alone here.
        if (IsRegistered() && (mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad)) != 0)
        {
            UpdateCanvasRectTransform(true);
            BroadcastFromCanvas(*this, kOnRectTransformDimensionsChange);
        }
        if ((mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0)
            RefreshSortingLayerValue();
        // The new value already sits in the field, so a plain setter call would see no change and
        // return. Each block below therefore puts the cached value back first and then calls the
        // setter, which does the follow-up work.
        if ((mode & kFieldsOverwrittenAwake) != 0)
        {
            // With 100 cached and 50 written over the field, d is 50, the field returns to 100,
            // and the setter then sees a real change. A NaN also differs from the cached value,
            // but the setter rejects it and the old distance stays.
            if (m_PlaneDistance != m_CachedPlaneDistance)
            {
                const float d = m_PlaneDistance;
                m_PlaneDistance = m_CachedPlaneDistance;
                SetPlaneDistance(d);
            }
            if (m_PixelPerfect != m_CachedPixelPerfect)
            {
                const bool p = m_PixelPerfect;
                m_PixelPerfect = m_CachedPixelPerfect;
                SetPixelPerfect(p);
            }
            // ApplyOverrideSorting does not compare with the field, so the cached value need not
            // be put back first.
            if (m_OverrideSorting != m_CachedOverrideSorting)
                ApplyOverrideSorting(m_OverrideSorting);
            if (m_SortingBucketNormalizedSize != m_CachedSortingBucketNormalizedSize)
            {
                // Clamped before the comparison in the setter. The setter ignores a canvas that
                // has a parent, which therefore ends up with its cached size again.
                const float b = Clamp01(m_SortingBucketNormalizedSize);
                m_SortingBucketNormalizedSize = m_CachedSortingBucketNormalizedSize;
                SetSortingBucketNormalizedSize(b);
            }
        }
    }

    void Canvas::CheckConsistency()
    {
        Behaviour::CheckConsistency();
        if (m_RenderMode < kScreenSpaceOverlay || m_RenderMode > kWorldSpace)
            m_RenderMode = kWorldSpace;
        m_ScaleFactor = std::max(m_ScaleFactor, 0.001F);
        // A canvas with a parent belongs in one of two places: the manager's list when it
        // overrides sorting, the parent's nested list when it does not. The parent's list is taken
        // as the record of where it is now, and a mismatch with the flag moves it across.
        if (m_ParentCanvas != nullptr)
        {
            const bool nested = m_ParentCanvas->NestedCanvasListContains(this);
            if (m_OverrideSorting && nested)
            {
                m_ParentCanvas->RemoveNestedCanvas(this);
                if (CanvasManager* manager = GetCanvasManager())
                    manager->AddCanvas(this);
            }
            else if (!m_OverrideSorting && !nested)
            {
                if (CanvasManager* manager = GetCanvasManager())
                    manager->RemoveCanvas(this);
                m_ParentCanvas->AddNestedCanvas(this);
            }
        }
        // The sorting order may have been edited directly, without the re-sort that
        // SetSortingOrder does for overlays.
        if (GetRenderMode() == kScreenSpaceOverlay)
            if (CanvasManager* manager = GetCanvasManager())
                manager->SortList();
        m_CanvasData.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    }

    void Canvas::WillDestroyComponent()
    {
        Behaviour::WillDestroyComponent();
        // A canvas component destroyed on its own leaves its game object and
        // the canvases and renderers below it in place: the canvases that
        // still name it as their parent (it was disabled, or its game object
        // is still active while it goes) take the canvas above it, or sort on
        // their own, before it is freed.
        Transform* own = CanvasTransformOf(*this);
        if (own == nullptr)
            return;
        ReleaseNestedCanvasesBelow(*own);
        // Renderers placed below it while it was disabled name it too; the
        // canvas above draws them from its next list rebuild.
        ReleaseRenderersBelow(*own);
        // The search starts at the parent because FindParentCanvas also looks at the transform it
        // is given and could find this canvas again. The canvas found is marked here by hand,
        // since MarkParentCanvasDirtyAsNeeded begins one canvas above its argument.
        if (Transform* parent = own->GetParent())
            if (Canvas* above = FindParentCanvas(parent))
            {
                above->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
                MarkParentCanvasDirtyAsNeeded(above);
            }
    }

    // Walks the whole subtree, nested canvases included, and relies on the pointer comparison to
    // leave renderers of other canvases alone.
    void Canvas::ReleaseRenderersBelow(Transform& node)
    {
        GameObject* gameObject = node.GetGameObjectPtr();
        if (CanvasRenderer* renderer = gameObject != nullptr ? gameObject->QueryComponent<CanvasRenderer>() : nullptr)
            if (renderer->GetParentCanvas() == this)
                renderer->SetParentCanvas(nullptr);
        for (int i = 0; i < node.GetChildrenCount(); i++)
            ReleaseRenderersBelow(node.GetChild(i));
    }

    void Canvas::ReleaseNestedCanvasesBelow(Transform& node)
    {
        for (int i = 0; i < node.GetChildrenCount(); i++)
        {
            Transform& child = node.GetChild(i);
            GameObject* gameObject = child.GetGameObjectPtr();
            Canvas* canvas = gameObject != nullptr ? gameObject->QueryComponent<Canvas>() : nullptr;
            // This canvas can still be found in the hierarchy at this point, so it is passed as
            // the one to leave and the search climbs past it.
            if (canvas != nullptr && canvas->m_ParentCanvas == this)
                canvas->SyncTransformParent(this);
            else if (canvas == nullptr)
                ReleaseNestedCanvasesBelow(child);
        }
    }

    bool Canvas::IsRegistered() const { return IsAddedToManager(); }

    // The parent link and the override flag choose the list. Unregister makes the same choice from
    // the same fields, so both must still hold the values used here when it runs.
    void Canvas::Register()
    {
        if (m_ParentCanvas == nullptr || m_OverrideSorting)
        {
            if (CanvasManager* manager = GetCanvasManager())
                manager->AddCanvas(this);
        }
        else
            m_ParentCanvas->AddNestedCanvas(this);
    }

    // Runs before the parent link changes: with the new parent already in place it would look in
    // the wrong list and leave a stale pointer in the old one. ApplyOverrideSorting changes the
    // flag and so moves the canvas between the lists itself.
    void Canvas::Unregister()
    {
        if (m_ParentCanvas == nullptr || m_OverrideSorting)
        {
            if (CanvasManager* manager = GetCanvasManager())
                manager->RemoveCanvas(this);
        }
        else
            m_ParentCanvas->RemoveNestedCanvas(this);
    }

    void Canvas::AddToManager()
    {
        Register();
        // Handling this message can lead to SyncTransformParent, which may set the parent link.
        // The matrix and the parent's dirty bits come afterwards so that they use the final
        // parent.
        BroadcastFromCanvas(*this, kCanvasHierarchyChanged);
        UpdateCanvasInvMatrix();
        m_CanvasData.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
        if (m_ParentCanvas != nullptr)
            m_ParentCanvas->GetCanvasData().SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    }

    // Unregister and the dirty marking both need the parent link, so it is cleared after them.
    // From then on this canvas counts as its own root until it finds a parent again.
    void Canvas::RemoveFromManager()
    {
        Unregister();
        if (CanvasManager* manager = GetCanvasManager())
            manager->RemoveAllDirtyRenderers(this);
        BroadcastFromCanvas(*this, kCanvasHierarchyChanged);
        if (m_ParentCanvas != nullptr)
            m_ParentCanvas->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
        m_ParentCanvas = nullptr;
        DestroyCanvasData(GetBatchFence(), m_CanvasData);
    }

    void Canvas::UnloadFromGfxDevice()
    {
        // The geometry job writes into the buffers destroyed next, so it has to finish first. Both
        // dirty bits are then set because the next update must build the batches from scratch.
        SyncFence(GetBatchFence());
        m_Batches.Destroy();
        m_CanvasData.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    }

    // Follows the stored parent links, not the transforms. A disabled canvas whose link was
    // cleared is therefore its own root, even below another canvas.
    const Canvas* Canvas::GetRootCanvas() const
    {
        const Canvas* c = this;
        while (c->m_ParentCanvas != nullptr)
            c = c->m_ParentCanvas;
        return c;
    }

    // The effective mode, taken from the root. When it is camera mode the root has a camera, and
    // other methods here use GetCamera() without a null check on the strength of that. A root set
    // to camera mode with no camera reports overlay, and so do the canvases nested in it.
    Canvas::RenderMode Canvas::GetRenderMode() const
    {
        const Canvas* root = GetRootCanvas();
        if (root->m_RenderMode == kScreenSpaceCamera && root->GetCamera() == nullptr)
            return kScreenSpaceOverlay;
        return RenderMode(root->m_RenderMode);
    }

    Camera* Canvas::GetCamera() const { return GetRootCanvas()->m_Camera; }

    // The nearest canvas, starting with this one, that decides its own sorting. With a root of
    // order 5, a plain nested canvas B and below it a canvas C that overrides with order 9, B
    // answers 5 and C answers 9.
    const Canvas* Canvas::GetOrderOverrideCanvas() const
    {
        const Canvas* c = this;
        while (c->m_ParentCanvas != nullptr && !c->m_OverrideSorting)
            c = c->m_ParentCanvas;
        return c;
    }

    int Canvas::GetSortingOrder() const { return GetOrderOverrideCanvas()->m_SortingOrder; }
    int Canvas::GetSortingLayerID() const { return GetOrderOverrideCanvas()->m_SortingLayerID; }

    // The nearest canvas with the override flag decides. If none has it the climb ends at the
    // root, whose value counts whatever its own flag says.
    bool Canvas::GetPixelPerfect() const
    {
        const Canvas* c = this;
        while (c->m_ParentCanvas != nullptr && !c->m_OverridePixelPerfect)
            c = c->m_ParentCanvas;
        return c->m_PixelPerfect;
    }

    int Canvas::GetTargetDisplay() const { return GetRootCanvas()->m_TargetDisplay; }

    float Canvas::GetSortingBucketNormalizedSize() const
    {
        const float size = GetRootCanvas()->m_SortingBucketNormalizedSize;
        return size == 0 ? kDefaultBucketSize : size;
    }

    std::string Canvas::GetSortingLayerName() const
    {
        const TagManager* tags = GetTagManagerPtr();
        return tags != nullptr ? tags->GetSortingLayerNameFromUniqueID(m_SortingLayerID) : std::string();
    }

    Rectf Canvas::GetPixelRect() const
    {
        if (GetRenderMode() == kScreenSpaceCamera)
        {
            if (m_ParentCanvas != nullptr)
                return m_ParentCanvas->GetPixelRect();
            // Camera mode is reported only when the root has a camera, so the pointer is not null
            // here.
            return GetCamera()->GetCameraRect(true);
        }
        // Overlay and world space canvases both answer with the size of the target display, placed
        // at the origin.
        const Vector2f size = CanvasManager::GetDisplaySize(GetTargetDisplay());
        return Rectf(0, 0, size.x, size.y);
    }

    Matrix4x4f Canvas::GetRootLocalToWorldMatrix() const
    {
        const Transform* t = CanvasTransformOf(*GetRootCanvas());
        return t != nullptr ? t->GetLocalToWorldMatrix() : Matrix4x4f::identity;
    }

    Matrix4x4f Canvas::GetRootWorldToLocalMatrix() const
    {
        const Transform* t = CanvasTransformOf(*GetRootCanvas());
        return t != nullptr ? t->GetWorldToLocalMatrix() : Matrix4x4f::identity;
    }

    // Works down from the root, which starts at 1. The parent's transform is handed over as the
    // place to stop, because what lies from there upwards is already in parentAlpha and must not
    // count twice.
    float Canvas::CalculateCanvasAlpha() const
    {
        const float parentAlpha = m_ParentCanvas != nullptr ? m_ParentCanvas->CalculateCanvasAlpha() : 1.0F;
        const Transform* stop = m_ParentCanvas != nullptr ? CanvasTransformOf(*m_ParentCanvas) : nullptr;
        return CalculateNestedAlpha(CanvasTransformOf(*this), stop, parentAlpha);
    }

    RectTransform* Canvas::GetRectTransform() const
    {
        GameObject* gameObject = GetGameObjectPtr();
        return gameObject != nullptr ? gameObject->QueryComponent<RectTransform>() : nullptr;
    }

    // The longer side of the canvas times the normalized size, and at least 1. A canvas of 800 by
    // 600 at the default 0.1 gives 80; one of 5 by 5 gives 0.5, which truncates to 0 and is raised
    // to 1.
    int Canvas::CalculateMinBucketSize() const
    {
        RectTransform* rt = GetRectTransform();
        if (rt == nullptr)
            return kMinBucketSizeWithoutRect;
        const Vector2f& size = rt->GetSizeDelta();
        return std::max(1, SaturatingFloatToInt<int>(std::max(size.x, size.y) * GetSortingBucketNormalizedSize()));
    }

    // The ID names a layer, while this value gives its place in the order and is what
    // SortNestedCanvases compares. It has to be refreshed whenever the ID changes. Values are
    // limited to 16 bits, so 40000 is kept as 32767.
    void Canvas::RefreshSortingLayerValue()
    {
        const TagManager* tags = GetTagManagerPtr();
        const int value = tags != nullptr ? tags->GetSortingLayerValueFromUniqueID(m_SortingLayerID) : 0;
        m_CachedSortingLayerValue = int16_t(std::min(32767, std::max(-32768, value)));
    }

    // The mode belongs to the root, so a nested canvas passes the call up. An unknown mode, or the
    // one already set, changes nothing.
    void Canvas::SetRenderMode(int mode)
    {
        Canvas* root = GetRootCanvas();
        if (root != this)
            return root->SetRenderMode(mode);
        if (mode < kScreenSpaceOverlay || mode > kWorldSpace || mode == m_RenderMode)
            return;
        m_RenderMode = mode;
        // The layer is written directly because SetSortingLayerID refuses canvases that draw as
        // overlays, which this one now does.
        if (mode == kScreenSpaceOverlay)
        {
            // The "Default" layer's ID is 0 wherever no tag manager says otherwise.
            const TagManager* tags = GetTagManagerPtr();
            m_SortingLayerID = tags != nullptr ? tags->GetSortingLayerUniqueIDFromName("Default") : 0;
            RefreshSortingLayerValue();
        }
        UpdateCanvasRectTransform(true);
        ResortManagerList();
    }

    void Canvas::SetCamera(PPtr<Camera> camera)
    {
        Canvas* root = GetRootCanvas();
        if (root != this)
            return root->SetCamera(camera);
        if (camera == m_Camera)
            return;
        // Read before the camera changes, because the effective mode depends on it. Giving a
        // camera to a camera-mode canvas that had none turns overlay into camera mode, although
        // the stored mode stays the same.
        const RenderMode before = GetRenderMode();
        m_Camera = camera;
        if (GetRenderMode() == kScreenSpaceCamera)
        {
            UpdateCanvasRectTransform(true);
            BroadcastFromCanvas(*this, kOnRectTransformDimensionsChange);
        }
        // Camera mode without a camera draws as an overlay, and back.
        if (GetRenderMode() != before)
            ResortManagerList();
    }

    void Canvas::ResortManagerList()
    {
        // The manager's list is in draw order, by effective mode first: a
        // canvas whose mode changes must move to its place among the others
        // (overlays draw in list order), and so must nested canvases that
        // sort on their own, whose mode is this root's.
        if (CanvasManager* manager = GetCanvasManager())
            manager->SortList();
    }

    void Canvas::SetScaleFactor(float factor)
    {
        Canvas* root = GetRootCanvas();
        if (root != this)
            return root->SetScaleFactor(factor);
        // NaN has to be caught here: std::max would return it unchanged, and it compares unequal
        // to itself, so it would be stored on every call.
        if (std::isnan(factor))
            return;
        // A factor of 0 or below becomes 0.0001, which keeps the division in
        // UpdateCanvasRectTransform defined.
        factor = std::max(factor, kMinScaleFactor);
        if (factor == m_ScaleFactor)
            return;
        m_ScaleFactor = factor;
        UpdateCanvasRectTransform(true);
        BroadcastFromCanvas(*this, kOnRectTransformDimensionsChange);
    }

    void Canvas::SetReferencePixelsPerUnit(float value)
    {
        Canvas* root = GetRootCanvas();
        if (root != this)
            return root->SetReferencePixelsPerUnit(value);
        // As in SetScaleFactor, std::max would let a NaN through.
        if (std::isnan(value))
            return;
        value = std::max(value, kMinScaleFactor);
        if (value == m_ReferencePixelsPerUnit)
            return;
        m_ReferencePixelsPerUnit = value;
        BroadcastFromCanvas(*this, kOnRectTransformDimensionsChange);
    }

    // Unlike the scale factor, this is kept on the canvas it is called on. With a parent the value
    // is merely stored; without one the manager's list is sorted again and the canvas is rebuilt.
    void Canvas::SetPlaneDistance(float distance)
    {
        if (distance == m_PlaneDistance || std::isnan(distance))
            return;
        m_PlaneDistance = distance;
        // Keeps the shadow copy in step, so a later in-place overwrite is not confused with this
        // change.
        m_CachedPlaneDistance = distance;
        if (m_ParentCanvas == nullptr)
        {
            if (CanvasManager* manager = GetCanvasManager())
                manager->SortList();
            m_CanvasData.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
        }
    }

    void Canvas::SetPixelPerfect(bool value)
    {
        if (value == m_PixelPerfect)
            return;
        m_PixelPerfect = value;
        m_CachedPixelPerfect = value;
        BroadcastFromCanvas(*this, kOnRectTransformDimensionsChange);
    }

    // Ignored on a nested canvas that does not override sorting, since its order comes from a
    // canvas above. Orders are limited to 16 bits, so 40000 is stored as 32767.
    void Canvas::SetSortingOrder(int order)
    {
        if (m_ParentCanvas != nullptr && !m_OverrideSorting)
            return;
        m_SortingOrder = int16_t(std::min(32767, std::max(-32768, order)));
        if (GetRenderMode() == kScreenSpaceOverlay)
            if (CanvasManager* manager = GetCanvasManager())
                manager->SortList();
    }

    void Canvas::SetSortingLayerID(int id)
    {
        // Overlays are not ordered by layer, and a nested canvas without the override takes its
        // layer from above, so neither accepts one.
        if (GetRenderMode() == kScreenSpaceOverlay || (m_ParentCanvas != nullptr && !m_OverrideSorting))
            return;
        const TagManager* tags = GetTagManagerPtr();
        // An ID that no longer names a layer falls back to 0.
        if (tags == nullptr || !tags->IsSortingLayerUniqueIDValid(id))
            id = 0;
        if (id == m_SortingLayerID)
            return;
        m_SortingLayerID = id;
        RefreshSortingLayerValue();
    }

    void Canvas::SetSortingLayerName(const std::string& name)
    {
        const TagManager* tags = GetTagManagerPtr();
        SetSortingLayerID(tags != nullptr ? tags->GetSortingLayerUniqueIDFromName(name) : 0);
    }

    void Canvas::SetTargetDisplay(int display)
    {
        if (m_ParentCanvas != nullptr || GetRenderMode() != kScreenSpaceOverlay)
            return;
        // Limited to 0 to 127 so it fits a signed byte: -1 becomes 0 and 200 becomes 127.
        m_TargetDisplay = int8_t(std::min(127, std::max(0, display)));
    }

    void Canvas::SetSortingBucketNormalizedSize(float size)
    {
        // The size is read from the root, so a value set on a nested canvas would have no effect
        // there.
        if (m_ParentCanvas != nullptr)
            return;
        size = Clamp01(size);
        if (size == m_SortingBucketNormalizedSize)
            return;
        m_SortingBucketNormalizedSize = size;
        m_CachedSortingBucketNormalizedSize = size;
        m_CanvasData.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    }

    void Canvas::SetOverrideSorting(bool value)
    {
        if (value == m_OverrideSorting)
            return;
        if (m_ParentCanvas == nullptr)
        {
            // A registered canvas without a parent is a root: nothing to
            // override. One that is disabled or inactive knows no parent
            // until it is enabled: the value is kept, and its registration
            // then follows it.
            if (IsRegistered())
                return;
            m_OverrideSorting = value;
            m_CachedOverrideSorting = value;
            return;
        }
        m_OverrideSorting = value;
        ApplyOverrideSorting(value);
    }

    // Moves the canvas between its parent's nested list and the manager's list to match the flag.
    // There is no test for an unchanged value, because AwakeFromLoad calls this when the field
    // already holds the new one.
    void Canvas::ApplyOverrideSorting(bool value)
    {
        m_OverrideSorting = value;
        m_CachedOverrideSorting = value;
        if (m_ParentCanvas != nullptr)
        {
            CanvasManager* manager = GetCanvasManager();
            if (value)
            {
                // Leaving the nested list also marks the parent's instructions dirty, so its next
                // rebuild drops the placeholder for this canvas.
                m_ParentCanvas->RemoveNestedCanvas(this);
                if (manager != nullptr)
                    manager->AddCanvas(this);
            }
            else
            {
                m_ParentCanvas->AddNestedCanvas(this);
                if (manager != nullptr)
                    manager->RemoveCanvas(this);
            }
            // Canvases and renderers below may now take their sorting from a different canvas, so
            // they are told once the lists are settled.
            BroadcastFromCanvas(*this, kCanvasHierarchyChanged);
        }
        UpdateCanvasInvMatrix();
    }

    // Finds the nearest usable canvas above and moves this one under it. A canvas that is neither
    // active nor registered is passed over: with A above a disabled B above this canvas, A becomes
    // the parent. An unregistered canvas only has its link changed and enters no list.
    void Canvas::SyncTransformParent(const Canvas* leaving)
    {
        Canvas* found = nullptr;
        Transform* own = CanvasTransformOf(*this);
        for (Transform* t = own != nullptr ? own->GetParent() : nullptr; t != nullptr;)
        {
            Canvas* candidate = FindParentCanvas(t);
            if (candidate == nullptr)
                break;
            if (candidate != leaving && (candidate->IsActive() || candidate->IsRegistered()))
            {
                found = candidate;
                break;
            }
            // Goes on from above the rejected canvas; starting at its own transform would find it
            // again.
            Transform* ct = CanvasTransformOf(*candidate);
            t = ct != nullptr ? ct->GetParent() : nullptr;
        }
        if (found == m_ParentCanvas)
            return;
        // Has to run while the old link is in place, since it marks the canvases up that chain.
        // The new chain is marked through the canvas found.
        SetCachedMeshBoundsDirty();
        if (found != nullptr)
            found->SetCachedMeshBoundsDirty();
        // Takes the canvas out of the list that the old parent link selects, before that link is
        // replaced. Register below then selects from the new one.
        if (IsRegistered())
            Unregister();
        if (m_ParentCanvas != nullptr)
            m_ParentCanvas->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
        m_ParentCanvas = found;
        if (IsRegistered())
            Register();
        // A new parent can mean a new root, and the cached matrix maps into the root's space.
        UpdateCanvasInvMatrix();
    }

    // Instructions are placed in the root canvas's space, so a change of this matrix makes both
    // the instructions and the batches stale.
    void Canvas::UpdateCanvasInvMatrix()
    {
        m_CanvasData.rootWorldToLocal = GetRootWorldToLocalMatrix();
        m_CanvasData.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    }

    void Canvas::AddNestedCanvas(Canvas* canvas)
    {
        // A canvas may be added again while already listed, as when its flag is applied twice. A
        // second entry would have it updated and numbered twice.
        if (!NestedCanvasListContains(canvas))
            m_NestedCanvases.push_back(canvas);
        m_CanvasData.SetDirty(kCanvasDataInstructionsDirty);
        SetCachedMeshBoundsDirty();
    }

    void Canvas::RemoveNestedCanvas(Canvas* canvas)
    {
        m_NestedCanvases.erase(std::remove(m_NestedCanvases.begin(), m_NestedCanvases.end(), canvas), m_NestedCanvases.end());
        m_CanvasData.SetDirty(kCanvasDataInstructionsDirty);
        SetCachedMeshBoundsDirty();
    }

    bool Canvas::NestedCanvasListContains(const Canvas* canvas) const
    {
        return std::find(m_NestedCanvases.begin(), m_NestedCanvases.end(), canvas) != m_NestedCanvases.end();
    }

    // The instruction bit is enough, because UpdateBatchOrder sets the batch bit after it rebuilds
    // the list.
    void Canvas::MarkAllNestedCanvasesDirty()
    {
        m_CanvasData.SetDirty(kCanvasDataInstructionsDirty);
        for (Canvas* nested : m_NestedCanvases)
            nested->MarkAllNestedCanvasesDirty();
    }

    // Visits the hierarchy depth first: a node's main instruction, then its children, then its pop
    // instruction. The resulting order is the draw order, and counter hands out the places of the
    // nested canvases met on the way.
    void Canvas::CollectCanvasInstructions(Transform& node, int& counter)
    {
        GameObject* gameObject = node.GetGameObjectPtr();
        CanvasRenderer* renderer = gameObject != nullptr && gameObject->IsActive() ? gameObject->QueryComponent<CanvasRenderer>() : nullptr;
        JobFence& fence = GetBatchFence();
        if (renderer != nullptr)
        {
            // The owner comes from the hierarchy rather than from what the renderer has stored, so
            // an outdated link in the renderer does not matter here.
            Canvas* owner = FindParentCanvas(&node);
            if (owner != this && owner != nullptr)
            {
                // Climb to the canvas directly below this one: it draws as one placeholder.
                Canvas* direct = owner;
                while (direct->m_ParentCanvas != nullptr && direct->m_ParentCanvas != this)
                    direct = direct->m_ParentCanvas;
                // An order of -1 means not placed yet, so the first renderer found below a nested
                // canvas places it and later ones add nothing. A canvas that overrides sorting is
                // not in the nested list and gets no placeholder.
                if (direct->m_ParentCanvas == this && direct->m_OrderInParent == -1 && NestedCanvasListContains(direct))
                {
                    UIInstruction placeholder;
                    placeholder.nestedCanvas = true;
                    placeholder.depth = int(m_CanvasData.instructions.size());
                    // Into this canvas's space through the nested canvas's own rect transform.
                    Matrix4x4f toRoot = direct->m_CanvasData.rootWorldToLocal;
                    // Nested local space to world, then world to the root's space.
                    if (Transform* dt = CanvasTransformOf(*direct))
                        toRoot *= dt->GetLocalToWorldMatrix();
                    Rectf r(0, 0, 0, 0);
                    if (RectTransform* rt = direct->GetRectTransform())
                        r = rt->GetRect();
                    DoSyncTransform(placeholder, toRoot);
                    DoSyncBounds(placeholder, MinMaxAABB(Vector3f(r.x, r.y, 0), Vector3f(r.GetXMax(), r.GetYMax(), 0)));
                    DoSyncWorldRect(placeholder);
                    m_CanvasData.instructions.push_back(placeholder);
                    direct->m_OrderInParent = float(counter++);
                }
                // The subtree belongs to the nested canvas, which collects it in its own rebuild.
                return;
            }
            renderer->AttachToCanvas(fence, this, CanvasRenderer::kMainInstruction);
        }
        for (int i = 0; i < node.GetChildrenCount(); i++)
            CollectCanvasInstructions(node.GetChild(i), counter);
        // Comes after the children so that whatever the main instruction opened encloses them.
        if (renderer != nullptr && renderer->GetHasPopInstruction())
            renderer->AttachToCanvas(fence, this, CanvasRenderer::kPopInstruction);
    }

    // Orders by layer value (not for overlays), then by sorting order, then by place in the
    // hierarchy. Canvases that take their order from the same canvas above tie on it, so their
    // place decides. Those not placed have -1 and would sort first by number, so they are
    // explicitly put last.
    void Canvas::SortNestedCanvases()
    {
        const bool overlay = GetRenderMode() == kScreenSpaceOverlay;
        std::stable_sort(m_NestedCanvases.begin(), m_NestedCanvases.end(), [overlay](const Canvas* a, const Canvas* b) {
            if (!overlay && a->m_CachedSortingLayerValue != b->m_CachedSortingLayerValue)
                return a->m_CachedSortingLayerValue < b->m_CachedSortingLayerValue;
            if (a->GetSortingOrder() != b->GetSortingOrder())
                return a->GetSortingOrder() < b->GetSortingOrder();
            const bool aPlaced = a->m_OrderInParent != -1, bPlaced = b->m_OrderInParent != -1;
            if (aPlaced != bPlaced)
                return aPlaced;
            return a->m_OrderInParent < b->m_OrderInParent;
        });
    }

    // Gives the renderers one running number across nested canvases, in draw order. Say this
    // canvas has a renderer at instruction 0, a placeholder at 1 and a renderer at 2. The first
    // gets 0; for the second, 2 is greater than the 1 consumed, so the nested canvas is numbered
    // first. If that takes 1 to 3, the second renderer gets 4.
    void Canvas::NumberEventIndexes(int& next)
    {
        size_t nested = 0;
        int consumed = 0;
        for (CanvasHandle* handle : m_CanvasData.handles)
        {
            if (handle == nullptr)
                continue;
            while (nested < m_NestedCanvases.size() && handle->instructionIndex > consumed)
            {
                m_NestedCanvases[nested++]->NumberEventIndexes(next);
                consumed++;
            }
            handle->eventIndex = next++;
            consumed++;
        }
        // What remains are nested canvases drawn after the last renderer here, or ones that got no
        // placeholder.
        while (nested < m_NestedCanvases.size())
            m_NestedCanvases[nested++]->NumberEventIndexes(next);
    }

    // Starts from the canvas that decides the sorting, so rebuilding one nested canvas renumbers
    // its whole sorting group from 0 and the indexes stay comparable within it.
    void Canvas::UpdateEventIndexes()
    {
        Canvas* start = const_cast<Canvas*>(GetOrderOverrideCanvas());
        int next = 0;
        start->NumberEventIndexes(next);
    }

    // The order of steps matters. The old list is cleared with the fence because a build may still
    // read it; the places are reset to -1 because the collection tests for that; the sort needs
    // the new places; and the event numbering needs the sorted nested list.
    void Canvas::UpdateBatchOrder()
    {
        if (!m_CanvasData.IsDirty(kCanvasDataInstructionsDirty))
            return;
        ClearCanvasData(GetBatchFence(), m_CanvasData);
        for (Canvas* nested : m_NestedCanvases)
            nested->m_OrderInParent = -1;
        int counter = 0;
        if (Transform* own = CanvasTransformOf(*this))
        {
            // The canvas's own object is its node: the renderer there belongs to it.
            CollectCanvasInstructions(*own, counter);
        }
        SortNestedCanvases();
        UpdateEventIndexes();
        // The batches still describe the old list, so clearing the one bit goes with setting the
        // other.
        m_CanvasData.ClearDirty(kCanvasDataInstructionsDirty);
        m_CanvasData.SetDirty(kCanvasDataBatchesDirty);
    }

    void Canvas::UpdateBatches(bool updateRectTransform)
    {
        // The last build may still be reading the instructions and writing the batches that the
        // code below changes.
        SyncFence(GetBatchFence());
        if (updateRectTransform)
            UpdateCanvasRectTransform(true);
        const float alpha = CalculateCanvasAlpha();
        UpdateBatchOrder();
        JobFence syncFence;
        // Done after the list is rebuilt and before the batch bit is tested, so the build below
        // uses the updated renderers.
        if (CanvasManager* manager = GetCanvasManager())
            manager->UpdateDirtyRenderers(syncFence, this);
        if (m_CanvasData.IsDirty(kCanvasDataBatchesDirty))
        {
            PROFILER_AUTO(kBuildBatchMarker, this);
            CanvasJobData job;
            job.rejectEmpty = GetRenderMode() != kWorldSpace;
            job.sortingBucketNormalizedSize = GetSortingBucketNormalizedSize();
            job.minBucketSize = CalculateMinBucketSize();
            // A fully transparent canvas is scheduled with no instructions but keeps its list, so
            // nothing has to be collected again when its alpha returns.
            const unsigned count = alpha <= 0 ? 0u : unsigned(m_CanvasData.instructions.size());
            // The counts are raised to 0 first, because a negative one turned into unsigned would
            // ask for a huge buffer.
            ScheduleUIJobsForInstructions(m_Batches, count, m_CanvasData.instructions.data(), alpha,
                                          unsigned(std::max(0, m_CanvasData.potentialVertexCount)),
                                          unsigned(std::max(0, m_CanvasData.potentialIndexCount)), &job);
            m_CanvasData.ClearDirty(kCanvasDataBatchesDirty);
            SetCachedMeshBoundsDirty();
        }
        // Nested canvases do not drive their rect transforms, so that step is left out for them.
        for (Canvas* nested : m_NestedCanvases)
            nested->UpdateBatches(false);
    }

    // Makes a screen space root fill its display or camera view. Position, scale and rotation are
    // written without notification and gathered in changed, so that listeners get one message at
    // the end instead of several about half-finished states.
    void Canvas::UpdateCanvasRectTransform(bool alignWithCamera)
    {
        RectTransform* rt = GetRectTransform();
        // A nested or world space canvas is laid out by whoever owns its rect transform, so the
        // canvas gives up driving it.
        if (m_ParentCanvas != nullptr || m_RenderMode == kWorldSpace || rt == nullptr)
        {
            m_DrivesRectTransform = false;
            return;
        }
        int changed = 0;
        if (m_RenderMode == kScreenSpaceOverlay)
        {
            Vector3f p = rt->GetLocalPosition();
            if (p.z != 0)
            {
                p.z = 0;
                rt->SetLocalPositionWithoutNotification(p);
                changed |= kPositionChanged;
            }
        }
        m_DrivesRectTransform = true;
        if (DiffersBeyondRounding(rt->GetAnchorMin(), Vector2f(0, 0)))
            rt->SetAnchorMin(Vector2f(0, 0));
        if (DiffersBeyondRounding(rt->GetAnchorMax(), Vector2f(0, 0)))
            rt->SetAnchorMax(Vector2f(0, 0));
        if (DiffersBeyondRounding(rt->GetPivot(), Vector2f(0.5F, 0.5F)))
            rt->SetPivot(Vector2f(0.5F, 0.5F));
        const RenderMode mode = GetRenderMode();
        Rectf rect;
        float u;
        if (mode == kScreenSpaceCamera)
        {
            Camera* camera = GetCamera();
            rect = camera->GetCameraRect(true);
            u = 1;
            // With no view height there is nothing to divide by, and one unit per pixel is kept.
            if (rect.height != 0)
            {
                // The height of the camera's view at the plane distance, in world units. With a
                // field of view of 90 degrees and distance 100 it is 200; over 1000 pixels that
                // makes u 0.2. A scale factor of 2 then gives scale 0.4 and a height of 500, and
                // 500 times 0.4 is 200 again.
                const float extent = camera->GetOrthographic() ? 2 * camera->GetOrthographicSize()
                                                               : 2 * m_PlaneDistance * std::tan(Deg2Rad(camera->GetFov()) * 0.5F);
                u = extent / rect.height;
            }
            u *= m_ScaleFactor;
        }
        else
        {
            const Vector2f size = CanvasManager::GetDisplaySize(m_TargetDisplay);
            rect = Rectf(0, 0, size.x, size.y);
            u = m_ScaleFactor;
        }
        // The size shrinks by the scale factor while the scale grows by it, so the covered area
        // stays the same. A 1920 by 1080 overlay with factor 2 becomes 960 by 540 at scale 2.
        const Vector2f sizeDelta(rect.width / m_ScaleFactor, rect.height / m_ScaleFactor);
        if (rt->GetSizeDelta() != sizeDelta)
            rt->SetSizeDelta(sizeDelta);
        const Vector3f scale = mode == kScreenSpaceCamera ? Vector3f(u, u, u) : Vector3f(u, u, 1);
        if (rt->GetLocalScale() != scale)
        {
            rt->SetLocalScaleWithoutNotification(scale);
            changed |= kScaleChanged;
        }
        if (mode == kScreenSpaceOverlay)
        {
            const Vector2f centre(rect.width / 2, rect.height / 2);
            if (rt->GetAnchoredPosition() != centre)
                rt->SetAnchoredPosition(centre);
            const Quaternionf identity = Quaternionf::identity();
            const Quaternionf q = rt->GetLocalRotation();
            if (q.x != identity.x || q.y != identity.y || q.z != identity.z || q.w != identity.w)
            {
                rt->SetLocalRotationWithoutNotification(identity);
                changed |= kRotationChanged;
            }
        }
        else if (alignWithCamera)
            changed |= AlignWithCamera(false);
        if (changed != 0)
            rt->SendTransformChanged(changed);
        // Nested canvases have a parent, so for them this just clears the flag for driving the
        // rect transform.
        for (Canvas* nested : m_NestedCanvases)
            nested->UpdateCanvasRectTransform(true);
    }

    // Puts the canvas in front of its camera at the plane distance, facing the same way. Returns
    // the change flags so the rect transform update can merge them into its own message; with
    // notify set it sends them itself.
    int Canvas::AlignWithCamera(bool notify)
    {
        if (m_ParentCanvas != nullptr || GetRenderMode() != kScreenSpaceCamera)
            return 0;
        Camera* camera = GetCamera();
        Transform* own = CanvasTransformOf(*this);
        Transform* cameraTransform = camera->GetGameObjectPtr() != nullptr ? camera->GetGameObject().QueryComponentTransform() : nullptr;
        if (own == nullptr || cameraTransform == nullptr)
            return 0;
        for (Transform* t = cameraTransform; t != nullptr; t = t->GetParent())
            if (t == own)
                return 0; // moving the canvas would move its own camera
        const Quaternionf rotation = cameraTransform->GetRotation();
        // The distance is measured along the camera's own z axis, whichever way it is turned.
        const Vector3f position = cameraTransform->GetPosition() + RotateVectorByQuat(rotation, Vector3f(0, 0, m_PlaneDistance));
        int changed = 0;
        // Written only on a real difference, so a camera that stands still causes no change
        // message.
        if (own->GetPosition() != position)
        {
            own->SetPositionWithoutNotification(position);
            changed |= kPositionChanged;
        }
        const Quaternionf q = own->GetRotation();
        if (q.x != rotation.x || q.y != rotation.y || q.z != rotation.z || q.w != rotation.w)
        {
            own->SetRotationWithoutNotification(rotation);
            changed |= kRotationChanged;
        }
        if (notify && changed != 0)
            own->SendTransformChanged(changed);
        return changed;
    }

    void Canvas::AlignCanvasRectTransformWithCamera() { AlignWithCamera(true); }

    // Joins the canvas's own batch bounds with those of its nested canvases and keeps the result
    // until it is marked dirty. Canvases that override sorting are not in the nested list and do
    // not count.
    const MinMaxAABB& Canvas::EncapsulateChildrenMeshBounds()
    {
        if (m_CachedMeshBoundsDirty)
        {
            m_CachedMeshBounds = m_Batches.bounds;
            for (Canvas* nested : m_NestedCanvases)
                m_CachedMeshBounds.Encapsulate(nested->EncapsulateChildrenMeshBounds());
            m_CachedMeshBoundsDirty = false;
        }
        return m_CachedMeshBounds;
    }

    // Starts at the canvas that decides the sorting, which is not the root when a nested canvas
    // overrides it.
    const MinMaxAABB& Canvas::GetRootCanvasMeshBounds() { return const_cast<Canvas*>(GetOrderOverrideCanvas())->EncapsulateChildrenMeshBounds(); }

    // Marks the whole chain upwards, because each canvas's cached bounds include those nested in
    // it. A clean parent above a dirty child would go on returning old bounds.
    void Canvas::SetCachedMeshBoundsDirty()
    {
        for (Canvas* c = this; c != nullptr; c = c->m_ParentCanvas)
            c->m_CachedMeshBoundsDirty = true;
    }

    // Tells each renderer of this canvas that its next transform change comes from the canvas
    // moving. The test on the node lets the walk start at this canvas's own object without taking
    // it for a nested one.
    void Canvas::MarkRenderersMovedByCanvas(Transform& node)
    {
        GameObject* gameObject = node.GetGameObjectPtr();
        if (gameObject != nullptr && &node != CanvasTransformOf(*this))
        {
            if (Canvas* other = gameObject->QueryComponent<Canvas>())
                if (other != this)
                    return; // a nested canvas marks its own renderers
        }
        if (gameObject != nullptr)
            if (CanvasRenderer* renderer = gameObject->QueryComponent<CanvasRenderer>())
                renderer->SetNextTransformChangedTriggeredByCanvas();
        for (int i = 0; i < node.GetChildrenCount(); i++)
            MarkRenderersMovedByCanvas(node.GetChild(i));
    }

    void Canvas::TransformChanged(int flags)
    {
        // A canvas that is not registered can ignore the change, since AddToManager computes its
        // matrix again.
        if (!IsRegistered())
            return;
        // The parent is settled first, so that a change of sibling order marks the new parent
        // rather than the old one.
        if ((flags & kParentChanged) != 0)
            SyncTransformParent();
        if ((flags & kSiblingOrderChanged) != 0 && m_ParentCanvas != nullptr)
            m_ParentCanvas->GetCanvasData().SetDirty(kCanvasDataInstructionsDirty);
        if (Transform* own = CanvasTransformOf(*this))
            MarkRenderersMovedByCanvas(*own);
        // Runs whatever the flags say, because a move of the root alone already changes the
        // matrix.
        UpdateCanvasInvMatrix();
    }

    void Canvas::CanvasHierarchyChanged()
    {
        if (CanvasManager* manager = GetCanvasManager())
            manager->MarkAllCanvasesDirty();
        if (IsRegistered())
            SyncTransformParent();
    }

    // The search includes the given transform itself, so a caller that wants the canvas above one
    // has to pass its parent. Disabled canvases are found too; SyncTransformParent does its own
    // check for them.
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

    // Marks ancestors up to and including the first one that has instructions; the canvas passed
    // in is not marked. An ancestor with an empty list may have no placeholder in the canvas above
    // it, so that canvas must be rebuilt as well and the climb goes on.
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
    RegisterInitializeClassCallback(Canvas::GetClassIDStatic(), &Canvas::RegisterClass, &Canvas::InitializeClass, nullptr,
                                    &Canvas::CleanupClass);
}
