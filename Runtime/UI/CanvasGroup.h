#pragma once
// CanvasGroup (class 225): fades a subtree of UI elements, and turns their
// interaction and ray blocking off, as a whole. Its alpha is multiplied into
// every canvas renderer and canvas below it; whenever it changes, the
// subtree is told ("OnCanvasGroupChanged") and the renderers re-sync their
// inherited alpha. Stored values out of range read clamped. Main thread only.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Camera;
class Transform;

namespace UI
{
    class RectTransform;

    class CanvasGroup : public Behaviour
    {
        REGISTER_DERIVED_CLASS(CanvasGroup, Behaviour, 225, false, true)
        DECLARE_OBJECT_SERIALIZE()
    public:
        CanvasGroup(const MemLabelId& label, ObjectCreationMode mode);
        ~CanvasGroup() override;

        static void InitializeClass();

        void Reset() override;
        void AwakeFromLoad(AwakeFromLoadMode mode) override;
        void CheckConsistency() override;
        void AddToManager() override;
        void RemoveFromManager() override;

        float GetAlpha() const { return m_Alpha; }
        // Ignored when equal; otherwise stored clamped to [0, 1] (NaN as 0).
        void SetAlpha(float alpha);
        bool GetInteractable() const { return m_Interactable; }
        void SetInteractable(bool value);
        bool GetBlocksRaycasts() const { return m_BlocksRaycasts; }
        void SetBlocksRaycasts(bool value);
        bool GetIgnoreParentGroups() const { return m_IgnoreParentGroups; }
        void SetIgnoreParentGroups(bool value);

        // Tells every component of the subtree, when the game object is active.
        void SendCanvasGroupChanged();

    private:
        float m_Alpha;
        bool m_Interactable;
        bool m_BlocksRaycasts;
        bool m_IgnoreParentGroups;
    };

    // The product of the alphas of the enabled canvas groups on from and its
    // ancestors up to (not including) stop, or the root, times parentAlpha; a
    // group that ignores its parents ends the walk without parentAlpha.
    float CalculateNestedAlpha(Transform* from, const Transform* stop, float parentAlpha);

    // Whether the screen point falls on the rect transform's rectangle; with a
    // camera through its ray, else in the rectangle's own plane. False for null.
    bool PointInRectangle(const Vector2f& screenPoint, RectTransform* rectTransform, Camera* camera);
    // 0 inside the quadrilateral (x and y), else the distance to its nearest edge.
    float DistanceToRectangle(const Vector3f corners[4], const Vector2f& point);
    float DistancePointToLineSegment(const Vector3f& p, const Vector3f& a, const Vector3f& b);
}

void RegisterClass_CanvasGroup();
