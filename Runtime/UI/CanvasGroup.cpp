/*
 * Keeps the fade and input flags of a group of UI elements, and holds the alpha and hit-test
 * helpers that go with them. A change to a setting, to the transform hierarchy or to the group's
 * manager state ends in SendCanvasGroupChanged, which broadcasts through the subtree. The message
 * carries no data: the resulting alpha is worked out by CalculateNestedAlpha, which walks from a
 * transform towards the root and reads the groups it meets. Alpha is clamped wherever it enters,
 * by setter, load or consistency check, so that walk can multiply without checks. The hit tests
 * are free functions that use no group state.
 */
#include "Runtime/UI/CanvasGroup.h"

#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace UI
{
    namespace
    {
        // NaN reads as fully transparent: a stored NaN must not poison every alpha below.
        float ClampAlpha(float alpha) { return Clamp01(alpha); }

        // The cast relies on InitializeClass registering this handler under CanvasGroup's own
        // class ID.
        void OnHierarchyChanged(void* receiver, int, MessageData&) { static_cast<CanvasGroup*>(receiver)->SendCanvasGroupChanged(); }
    }

    CanvasGroup::CanvasGroup(const MemLabelId& label, ObjectCreationMode mode)
        : Behaviour(label, mode), m_Alpha(1), m_Interactable(true), m_BlocksRaycasts(true), m_IgnoreParentGroups(false)
    {
    }

    CanvasGroup::~CanvasGroup() {}

    // Inherited alpha depends on the chain of parents, so moving a transform changes it even when
    // no group setting does. Both hierarchy messages are therefore turned into a group change.
    void CanvasGroup::InitializeClass()
    {
        GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformParentChanged, &OnHierarchyChanged, 0);
        GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChildrenChanged, &OnHierarchyChanged, 0);
    }

    // Restores the constructor's values without telling the subtree.
    void CanvasGroup::Reset()
    {
        Behaviour::Reset();
        m_Alpha = 1;
        m_Interactable = true;
        m_BlocksRaycasts = true;
        m_IgnoreParentGroups = false;
    }

    // Names and order define the stored form. The last Align pads after the three one-byte flags,
    // so that whatever follows starts aligned.
    template<class TransferFunction>
    void CanvasGroup::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Alpha, "m_Alpha");
        transfer.Transfer(m_Interactable, "m_Interactable");
        transfer.Transfer(m_BlocksRaycasts, "m_BlocksRaycasts");
        transfer.Transfer(m_IgnoreParentGroups, "m_IgnoreParentGroups");
        transfer.Align();
        // A damaged file may hold anything; the group's contract is [0, 1].
        m_Alpha = ClampAlpha(m_Alpha);
    }

    // Stays quiet only when both bits are set; a mode with just one of them, or neither, still
    // tells the subtree.
    void CanvasGroup::AwakeFromLoad(AwakeFromLoadMode mode)
    {
        Behaviour::AwakeFromLoad(mode);
        const int both = kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad;
        if ((mode & both) != both)
            SendCanvasGroupChanged();
    }

    void CanvasGroup::CheckConsistency()
    {
        Behaviour::CheckConsistency();
        m_Alpha = ClampAlpha(m_Alpha);
    }

    // A disabled group is skipped by CalculateNestedAlpha, so joining or leaving the manager
    // changes the alphas below it and is announced like a setter's change.
    void CanvasGroup::AddToManager() { SendCanvasGroupChanged(); }
    void CanvasGroup::RemoveFromManager() { SendCanvasGroupChanged(); }

    // The comparison uses the value before clamping. Setting 2 on a group at 1 therefore stores 1
    // again and still broadcasts, and NaN, equal to nothing, always goes through and stores 0.
    void CanvasGroup::SetAlpha(float alpha)
    {
        if (alpha == m_Alpha)
            return;
        m_Alpha = ClampAlpha(alpha);
        SendCanvasGroupChanged();
    }

    void CanvasGroup::SetInteractable(bool value)
    {
        if (value == m_Interactable)
            return;
        m_Interactable = value;
        SendCanvasGroupChanged();
    }

    void CanvasGroup::SetBlocksRaycasts(bool value)
    {
        if (value == m_BlocksRaycasts)
            return;
        m_BlocksRaycasts = value;
        SendCanvasGroupChanged();
    }

    void CanvasGroup::SetIgnoreParentGroups(bool value)
    {
        if (value == m_IgnoreParentGroups)
            return;
        m_IgnoreParentGroups = value;
        SendCanvasGroupChanged();
    }

    void CanvasGroup::SendCanvasGroupChanged()
    {
        GameObject* gameObject = GetGameObjectPtr();
        // While the object is inactive the setters still store their values, but nobody is told.
        if (gameObject == nullptr || !gameObject->IsActive())
            return;
        Transform* transform = gameObject->QueryComponentTransform();
        if (transform == nullptr)
            return;
        MessageData none;
        transform->BroadcastMessageAny(kCanvasGroupChanged, none);
    }

    // Walks upwards, from included. With 0.5 on two ancestors and parentAlpha 0.5 the result is
    // 0.125; when from is stop, the loop does not run and parentAlpha comes back as it is.
    float CalculateNestedAlpha(Transform* from, const Transform* stop, float parentAlpha)
    {
        float alpha = 1;
        for (Transform* t = from; t != nullptr && t != stop; t = t->GetParent())
        {
            GameObject* gameObject = t->GetGameObjectPtr();
            // Continues with the parent, so a transform without a game object does not cut off the
            // groups above it.
            if (gameObject == nullptr)
                continue;
            bool ignoreParents = false;
            // Goes through all components because an object may hold several groups, or classes
            // derived from CanvasGroup. All of them multiply in before an ignoring one ends the
            // walk.
            for (int i = 0; i < gameObject->GetComponentCount(); i++)
            {
                if (!Object::IsDerivedFromClassID(gameObject->GetComponentClassIDAtIndex(i), CanvasGroup::GetClassIDStatic()))
                    continue;
                const CanvasGroup* group = static_cast<const CanvasGroup*>(gameObject->GetComponentPtrAtIndex(i));
                if (group == nullptr || !group->GetEnabled())
                    continue;
                alpha *= group->GetAlpha();
                ignoreParents = ignoreParents || group->GetIgnoreParentGroups();
            }
            if (ignoreParents)
                return alpha;
        }
        return alpha * parentAlpha;
    }

    // Projects p on the segment's line: t is 0 at a and 1 at b, and outside that range the nearer
    // end counts. For p (13, 4) and a segment from (0, 0) to (10, 0), t is 130 / 100 = 1.3, so the
    // distance is taken to b: 5.
    float DistancePointToLineSegment(const Vector3f& p, const Vector3f& a, const Vector3f& b)
    {
        const Vector3f ab = b - a;
        const float lengthSquared = Dot(ab, ab);
        // Coinciding ends would make t a division by zero.
        if (lengthSquared == 0)
            return Magnitude(p - a);
        const float t = Dot(p - a, ab) / lengthSquared;
        if (t < 0)
            return Magnitude(p - a);
        if (t > 1)
            return Magnitude(p - b);
        return Magnitude(p - (a + ab * t));
    }

    float DistanceToRectangle(const Vector3f corners[4], const Vector2f& point)
    {
        // Even-odd crossings of a ray to the left of the point.
        bool inside = false;
        // j trails i by one, starting at 3, so the pairs are the four edges including the closing
        // one. The corners must go round the outline in order.
        for (int i = 0, j = 3; i < 4; j = i++)
        {
            const Vector3f& a = corners[i];
            const Vector3f& b = corners[j];
            // Counts an edge that spans the point's height and crosses it to the right of the
            // point. A horizontal edge fails the first test, which keeps the division from having
            // a zero divisor.
            if ((a.y > point.y) != (b.y > point.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x)
                inside = !inside;
        }
        if (inside)
            return 0;
        // A point on the border may count as outside above, but its distance to that edge is then
        // 0. Depth is dropped on both sides.
        const Vector3f p(point.x, point.y, 0);
        float best = INFINITY;
        for (int i = 0; i < 4; i++)
        {
            const Vector3f a(corners[i].x, corners[i].y, 0);
            const Vector3f b(corners[(i + 1) % 4].x, corners[(i + 1) % 4].y, 0);
            best = std::min(best, DistancePointToLineSegment(p, a, b));
        }
        return best;
    }

    bool PointInRectangle(const Vector2f& screenPoint, RectTransform* rectTransform, Camera* camera)
    {
        if (rectTransform == nullptr)
            return false;
        const Rectf& r = rectTransform->GetRect();
        const Matrix4x4f m = rectTransform->GetLocalToWorldMatrix();
        const Vector3f corners[4] = {m.MultiplyPoint3(Vector3f(r.x, r.y, 0)), m.MultiplyPoint3(Vector3f(r.x, r.y + r.height, 0)),
                                     m.MultiplyPoint3(Vector3f(r.x + r.width, r.y + r.height, 0)),
                                     m.MultiplyPoint3(Vector3f(r.x + r.width, r.y, 0))};
        // With a camera the rectangle is tested in world space as two triangles sharing the
        // diagonal from corner 0 to corner 2.
        if (camera != nullptr)
        {
            Vector3f origin, direction;
            camera->ScreenPointToRay(screenPoint, origin, direction);
            const Ray ray(origin, direction);
            return IntersectRayTriangle(ray, corners[0], corners[1], corners[2]) ||
                   IntersectRayTriangle(ray, corners[0], corners[2], corners[3]);
        }
        // Without a camera the world corners' x and y are compared directly with the screen point,
        // so they must be in screen units. Comparing with 0 takes in the border.
        return DistanceToRectangle(corners, screenPoint) == 0;
    }

    IMPLEMENT_OBJECT_SERIALIZE(CanvasGroup)
}

void RegisterClass_CanvasGroup()
{
    using UI::CanvasGroup;
    RegisterInitializeClassCallback(CanvasGroup::GetClassIDStatic(), &CanvasGroup::RegisterClass, &CanvasGroup::InitializeClass, nullptr,
                                    nullptr);
}
