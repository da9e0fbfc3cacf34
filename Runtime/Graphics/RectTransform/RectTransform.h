#pragma once
// UI::RectTransform: the transform of user-interface elements. Besides the
// pose of Transform it places a rectangle relative to its parent's
// rectangle: two anchors mark a sub-box of the parent rectangle, the size
// delta grows the element's rectangle relative to that box, the pivot marks
// the point of the rectangle at the local position and the anchored
// position offsets the pivot from the anchor point. The local position and
// a cached rectangle (in the element's own space, origin at the pivot) are
// kept consistent with these values; a change of dimensions is announced
// with kOnRectTransformDimensionsChange, recursing only into children whose
// rectangle actually changed.
//
// Values equal within CompareIgnoreLeastSignificantBits are not stored, so
// float noise does not start cascades of recomputation. Main thread only.
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

namespace UI
{
class RectTransform : public Transform
{
    REGISTER_DERIVED_CLASS_NAMED(RectTransform, "RectTransform", Transform, 224, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kLocalPositionChanged = 1, kRectChanged = 2 };
    // Property bits of the driven-properties API; nothing is driven in this player.
    typedef int DrivenProperties;

    RectTransform(const MemLabelId& label, ObjectCreationMode mode);
    ~RectTransform() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;
    void Deactivate(DeactivateOperation operation) override;

    // --- geometry ---
    Rectf CalculateRectInParentSpace() const;
    Vector3f CalculateLocalPosition(const Rectf& rectInParentSpace) const;
    // Bits kLocalPositionChanged and kRectChanged of what changed.
    int UpdateCachedRect(bool notify);
    const Rectf& GetRect();
    void DirtyRect(bool notify);
    static void DirtyRectRecurse(Transform& transform, bool notify);
    void GetLocalCorners(Vector3f corners[4]);
    void GetWorldCorners(Vector3f corners[4]);
    void GetWorldSpace(Vector3f& position, Rectf& rect);
    void SetWorldSpace(const Vector3f& position, const Rectf& rect, bool notify);

    const Vector2f& GetAnchorMin() const { return m_AnchorMin; }
    const Vector2f& GetAnchorMax() const { return m_AnchorMax; }
    const Vector2f& GetAnchoredPosition() const { return m_AnchoredPosition; }
    const Vector2f& GetSizeDelta() const { return m_SizeDelta; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    void SetAnchorMin(const Vector2f& value) { SetValue(m_AnchorMin, value); }
    void SetAnchorMax(const Vector2f& value) { SetValue(m_AnchorMax, value); }
    void SetAnchoredPosition(const Vector2f& value) { SetValue(m_AnchoredPosition, value); }
    void SetSizeDelta(const Vector2f& value) { SetValue(m_SizeDelta, value); }
    void SetPivot(const Vector2f& value) { SetValue(m_Pivot, value); }
    void SetAnchoredPositionWithoutNotification(const Vector2f& value) { m_AnchoredPosition = value; }
    bool IsRectDirty() const { return m_RectDirty; }

    void SetDrivenByObject(Object*) {}
    Object* GetDrivenByObject() const { return nullptr; }
    void SetDrivenProperties(DrivenProperties) {}
    DrivenProperties GetDrivenProperties() const { return 0; }

    void OnTransformChanged(int changeBits);
    void SendReapplyDrivenProperties();

    static void InitializeClass();
    static void CleanupClass();
    // The class's message handlers (a part of InitializeClass).
    static void RegisterMessageHandlers();

private:
    void SetValue(Vector2f& field, const Vector2f& value);

    Vector2f m_AnchorMin;
    Vector2f m_AnchorMax;
    Vector2f m_AnchoredPosition;
    Vector2f m_SizeDelta;
    Vector2f m_Pivot;
    Rectf m_Rect;
    bool m_RectDirty;
};

// True when |b - a| < max(max(|a|, |b|) * 1e-6, 8e-5).
bool CompareIgnoreLeastSignificantBits(float a, float b);
bool CompareIgnoreLeastSignificantBits(const Vector2f& a, const Vector2f& b);
}
