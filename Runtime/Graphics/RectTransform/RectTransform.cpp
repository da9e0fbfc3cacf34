/*
 * Keeps three things in step, in both directions: the layout values, the local position of the
 * Transform and a cached rectangle in the element's own space. Setters, re-parenting and awaking
 * run DirtyRect, where UpdateCachedRect derives rectangle and position from the parent's
 * rectangle; if the rectangle changed, the walk goes on into the children. A position moved from
 * outside arrives at OnTransformChanged, which turns it back into an anchored position. Position
 * messages sent from here carry kRectTransformOwnChange, the bit that keeps the second path from
 * answering the first. Outside moves reach the anchored position only once RegisterMessageHandlers
 * has run.
 */
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/RectTransform/RectTransformAnimationBinding.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace UI
{
namespace
{
    // The transform-changed bits the rect transform layer sets on its own changes.
    enum { kRectTransformOwnChange = kTransformChangeAwake, kRectTransformSiblingChange = kSiblingOrderChanged };

    // The class ID must match exactly, which is what makes the static_casts to RectTransform below
    // valid. Null gives false, so a root counts as having no rect parent.
    bool IsRectTransform(const Transform* t)
    {
        return t != nullptr && t->GetClassID() == RectTransform::GetClassIDStatic();
    }

    void OnTransformChangedMessage(void* receiver, int, MessageData& data)
    {
        static_cast<RectTransform*>(receiver)->OnTransformChanged(data.GetInt());
    }

    void SendDimensionsChange(RectTransform& t)
    {
        MessageData data;
        t.SendMessageAny(kOnRectTransformDimensionsChange, data);
    }
}

bool CompareIgnoreLeastSignificantBits(float a, float b)
{
    // The relative part takes over from the fixed floor above a magnitude of 80, where 80 * 1e-6
    // equals 8e-5. NaN on either side compares as different.
    const float largest = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(b - a) < std::max(largest * 1e-6f, 8e-5f);
}

bool CompareIgnoreLeastSignificantBits(const Vector2f& a, const Vector2f& b)
{
    return CompareIgnoreLeastSignificantBits(a.x, b.x) && CompareIgnoreLeastSignificantBits(a.y, b.y);
}

RectTransform::RectTransform(const MemLabelId& label, ObjectCreationMode mode)
    : Transform(label, mode), m_AnchorMin(0.5f, 0.5f), m_AnchorMax(0.5f, 0.5f), m_AnchoredPosition(0.0f, 0.0f),
      m_SizeDelta(100.0f, 100.0f), m_Pivot(0.5f, 0.5f), m_RectDirty(true)
{
}

RectTransform::~RectTransform()
{
}

template<class TransferFunction>
void RectTransform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // These names are the keys of stored data: renaming one needs a conversion like that for
    // m_Position in InitializeClass. The cached rectangle is not stored; AwakeFromLoad derives it
    // again.
    transfer.Transfer(m_AnchorMin, "m_AnchorMin");
    transfer.Transfer(m_AnchorMax, "m_AnchorMax");
    transfer.Transfer(m_AnchoredPosition, "m_AnchoredPosition");
    transfer.Transfer(m_SizeDelta, "m_SizeDelta");
    transfer.Transfer(m_Pivot, "m_Pivot");
}
IMPLEMENT_OBJECT_SERIALIZE(RectTransform)

Rectf RectTransform::CalculateRectInParentSpace() const
{
    // Without a rect transform as direct parent the anchors span an empty box at the origin, so
    // they have no effect and the size delta alone is the size.
    Rectf parent(0.0F, 0.0F, 0.0F, 0.0F);
    Transform* father = GetParent();
    if (IsRectTransform(father))
        parent = static_cast<RectTransform*>(father)->GetRect();
    const float minX = parent.x + parent.width * m_AnchorMin.x;
    const float maxX = parent.x + parent.width * m_AnchorMax.x;
    const float minY = parent.y + parent.height * m_AnchorMin.y;
    const float maxY = parent.y + parent.height * m_AnchorMax.y;
    Rectf r;
    r.width = (maxX - minX) + m_SizeDelta.x;
    r.height = (maxY - minY) + m_SizeDelta.y;
    // The pivot splits the growth. With parent x -200 and width 400, anchors 0 to 0.5, size delta
    // 20, pivot 0.5 and anchored position 0, minX is -200, the width 220 and x -210.
    r.x = minX + m_AnchoredPosition.x - m_SizeDelta.x * m_Pivot.x;
    r.y = minY + m_AnchoredPosition.y - m_SizeDelta.y * m_Pivot.y;
    return r;
}

Vector3f RectTransform::CalculateLocalPosition(const Rectf& r) const
{
    return Vector3f(r.x + r.width * m_Pivot.x, r.y + r.height * m_Pivot.y, GetLocalPosition().z);
}

int RectTransform::UpdateCachedRect(bool notify)
{
    int result = 0;
    const Rectf r = CalculateRectInParentSpace();
    const Vector3f local = GetLocalPosition();
    const Vector3f implied = CalculateLocalPosition(r);
    if (implied.x != local.x || implied.y != local.y || implied.z != local.z)
    {
        // Set silently, then announced with the own-change bit; without that bit
        // OnTransformChanged would take this for an outside move.
        SetLocalPositionWithoutNotification(implied);
        if (notify)
            SendTransformChanged(kPositionChanged | kRectTransformOwnChange);
        result |= kLocalPositionChanged;
    }
    // The offset comes to minus size times pivot, so apart from rounding a pure move leaves this
    // rectangle alone and kRectChanged stands for a new size or pivot.
    const Rectf cached(r.x - implied.x, r.y - implied.y, r.width, r.height);
    if (cached != m_Rect)
    {
        m_Rect = cached;
        result |= kRectChanged;
    }
    m_RectDirty = false;
    return result;
}

const Rectf& RectTransform::GetRect()
{
    if (m_RectDirty)
        UpdateCachedRect(true);
    return m_Rect;
}

void RectTransform::DirtyRect(bool notify)
{
    // Children measure against the own-space rectangle, so a mere move of this element ends here.
    if ((UpdateCachedRect(notify) & kRectChanged) == 0)
        return;
    DirtyRectRecurse(*this, notify);
    if (notify)
        SendDimensionsChange(*this);
}

void RectTransform::DirtyRectRecurse(Transform& transform, bool notify)
{
    for (int i = 0; i < transform.GetChildrenCount(); i++)
    {
        Transform& child = transform.GetChild(i);
        // A plain Transform ends the walk on its branch: rect transforms right under it measure
        // against an empty rectangle, not against this one.
        if (!IsRectTransform(&child))
            continue;
        RectTransform& rect = static_cast<RectTransform&>(child);
        // The child sends its position message whatever notify says; notify governs the dimension
        // messages.
        if ((rect.UpdateCachedRect(true) & kRectChanged) == 0)
            continue;
        DirtyRectRecurse(rect, notify);
        if (notify)
            SendDimensionsChange(rect);
    }
}

void RectTransform::GetLocalCorners(Vector3f corners[4])
{
    const Rectf& r = GetRect();
    // Clockwise from the lower left, with y pointing up.
    corners[0] = Vector3f(r.x, r.y, 0.0f);
    corners[1] = Vector3f(r.x, r.y + r.height, 0.0f);
    corners[2] = Vector3f(r.x + r.width, r.y + r.height, 0.0f);
    corners[3] = Vector3f(r.x + r.width, r.y, 0.0f);
}

void RectTransform::GetWorldCorners(Vector3f corners[4])
{
    GetLocalCorners(corners);
    for (int i = 0; i < 4; i++)
        corners[i] = TransformPoint(corners[i]);
}

void RectTransform::GetWorldSpace(Vector3f& position, Rectf& rect)
{
    position = GetPosition();
    rect = GetRect();
}

void RectTransform::SetWorldSpace(const Vector3f& position, const Rectf& rect, bool notify)
{
    UpdateCachedRect(notify);
    m_SizeDelta.x += rect.width - m_Rect.width;
    // The size delta adds one to one to the size. With anchors 0 to 1 in a parent 400 wide, a
    // delta of 80 gives 480; to reach 80 it becomes 80 + (80 - 480) = -320.
    m_SizeDelta.y += rect.height - m_Rect.height;
    UpdateCachedRect(notify);
    const Vector3f current = GetPosition();
    const Vector3f d(position.x - current.x, position.y - current.y, position.z - current.z);
    // The anchored position lives in the parent's space; a root's is the
    // world itself (its own matrix would turn and scale the move).
    const Matrix4x4f m = GetParent() != nullptr ? GetParent()->GetWorldToLocalMatrix() : Matrix4x4f::identity;
    // d is a difference of two positions, so the matrix's translation must stay out and just its
    // 3x3 part applies.
    m_AnchoredPosition.x += m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
    m_AnchoredPosition.y += m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
    DirtyRect(notify);
}

void RectTransform::SetValue(Vector2f& field, const Vector2f& value)
{
    if (CompareIgnoreLeastSignificantBits(field, value))
        return;
    field = value;
    DirtyRect(true);
}

void RectTransform::OnTransformChanged(int changeBits)
{
    if ((changeBits & kParentChanged) != 0)
    {
        DirtyRect(true);
        return;
    }
    if ((changeBits & kPositionChanged) == 0 || (changeBits & (kRectTransformOwnChange | kRectTransformSiblingChange)) != 0)
        return;
    // Computed without UpdateCachedRect, which would overwrite the moved local position with the
    // implied one. The gap between the two is added: anchored 0, implied 0 and local 10 give 10.
    const Rectf r = CalculateRectInParentSpace();
    const Vector3f local = GetLocalPosition();
    const Vector2f moved(m_AnchoredPosition.x + local.x - (r.x + r.width * m_Pivot.x),
                         m_AnchoredPosition.y + local.y - (r.y + r.height * m_Pivot.y));
    if ((changeBits & kTransformChangeExtra20) != 0)
    {
        SetAnchoredPositionWithoutNotification(moved);
        return;
    }
    if (!CompareIgnoreLeastSignificantBits(moved, m_AnchoredPosition))
    {
        m_AnchoredPosition = moved;
        DirtyRect(true);
    }
}

void RectTransform::SendReapplyDrivenProperties()
{
    // The managed side re-applies what layout components drive; without the
    // managed runtime there is nothing that could drive a property.
    if (GetManagerPtrFromContext(ManagerContext::kMonoManager) == nullptr)
        return;
}

void RectTransform::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Any one of these flags silences the dimension messages; the rectangle is computed either
    // way.
    const bool notify = (mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) == 0;
    DirtyRect(notify);
    SendReapplyDrivenProperties();
}

void RectTransform::Reset()
{
    Super::Reset();
    m_AnchorMin = Vector2f(0.5f, 0.5f);
    m_AnchorMax = Vector2f(0.5f, 0.5f);
    m_AnchoredPosition = Vector2f(0.0f, 0.0f);
    m_SizeDelta = Vector2f(100.0f, 100.0f);
    m_Pivot = Vector2f(0.5f, 0.5f);
}

void RectTransform::SmartReset()
{
    // Sizing to a sprite needs the sprite renderer, which this player does
    // not build yet: without one there is nothing to do.
    Super::SmartReset();
}

void RectTransform::Deactivate(DeactivateOperation operation)
{
    if (operation == kDeprecatedDeactivateToggleForLevelLoad)
    {
        MessageData data;
        BroadcastMessageAny(kOnRectTransformRemoved, data);
    }
    SendReapplyDrivenProperties();
}

void RectTransform::RegisterMessageHandlers()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &OnTransformChangedMessage, kMessageParameterInt);
}

void RectTransform::InitializeClass()
{
    RegisterAllowNameConversion("RectTransform", "m_Position", "m_AnchoredPosition");
    RegisterMessageHandlers();
    InitializeRectTransformAnimationBindingInterface();
}

void RectTransform::CleanupClass()
{
    CleanupRectTransformAnimationBindingInterface();
}
}

void RegisterClass_RectTransform()
{
    RegisterInitializeClassCallback(UI::RectTransform::GetClassIDStatic(), &UI::RectTransform::RegisterClass,
                                    &UI::RectTransform::InitializeClass, nullptr, &UI::RectTransform::CleanupClass);
}
