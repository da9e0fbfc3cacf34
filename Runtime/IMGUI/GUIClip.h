#pragma once
// The clip stack of one display's GUI: each entry says where a group lies on
// screen, how far its content is scrolled and which part of it is visible.
// Pushing and popping moves the current event's mouse position into the
// group's local coordinates; on a repaint it also sets the projection, so
// that local drawing lands in the group's screen rectangle, and the GUI clip
// rectangle that cuts drawing off at the group's edges. The GUI matrix
// (script: GUI.matrix) transforms everything.
//
// Coordinates are GUI pixels, y downwards. The stack is empty between GUI
// calls; BeginOnGUI starts it with the root entry, whose local coordinates
// are the absolute ones. Unbalanced pushes and pops are reported as errors and
// mended at the next BeginOnGUI. Main thread only.
#include <vector>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

class InputEvent;

struct GUIClip
{
    Rectf physicalRect;        // the visible part, absolute, cut at the parent's edges
    Rectf screenRect;          // as pushed, in the parent's local coordinates
    Vector2f scrollOffset;     // local-to-absolute offset beyond physicalRect's origin
    Vector2f globalScrollOffset;
    Vector2f renderOffset;

    GUIClip() : physicalRect(0, 0, 0, 0), screenRect(0, 0, 0, 0), scrollOffset(0, 0), globalScrollOffset(0, 0), renderOffset(0, 0) {}
    GUIClip(const Rectf& physical, const Rectf& screen, const Vector2f& scroll, const Vector2f& globalScroll, const Vector2f& render)
        : physicalRect(physical), screenRect(screen), scrollOffset(scroll), globalScrollOffset(globalScroll), renderOffset(render) {}
};

class GUIClipState
{
public:
    // The root entry: a rect far larger than any screen, so nothing is cut.
    static const float kRootOrigin;   // -10000
    static const float kRootSize;     // 40000

    GUIClipState();

    void BeginOnGUI(InputEvent& event);
    void EndOnGUI(InputEvent& event);
    // After a script exception: the stack is emptied, the event left alone.
    void EndThroughException() { m_GUIClips.clear(); }

    void Push(InputEvent& event, const Rectf& screenRect, Vector2f scrollOffset, const Vector2f& renderOffset, bool resetOffset);
    void Pop(InputEvent& event);
    void Apply(InputEvent& event, const GUIClip& clip);
    void Reapply(InputEvent& event);

    // Ignored (with an error) for a matrix that cannot be inverted.
    void SetMatrix(InputEvent& event, const Matrix4x4f& matrix);
    const Matrix4x4f& GetMatrix() const { return m_Matrix; }
    const Matrix4x4f& GetInverseMatrix() const { return m_InverseMatrix; }

    void CalculateMouseValues(InputEvent& event);
    void SetAbsoluteMousePosition(const Vector2f& position) { m_AbsoluteMousePosition = position; }
    Vector2f GetAbsoluteMousePosition() const { return m_AbsoluteMousePosition; }

    // Conversions against the top entry; zero with an empty stack.
    Vector2f Clip(const Vector2f& absolute) const;
    Vector2f Unclip(const Vector2f& local) const;
    Rectf Clip(const Rectf& absolute) const;
    Rectf Unclip(const Rectf& local) const;

    // Zero rects when empty.
    Rectf GetTopRect() const;
    Rectf GetTopMostPhysicalRect() const;
    // The top entry's physical origin relative to the first group pushed on
    // the root; (0, 0) with fewer than three entries.
    Vector2f GetOffset() const;
    const Rectf& GetVisibleRect() const { return m_VisibleRect; }
    bool GetClipEnabled() const { return m_ClipEnabled; }
    size_t GetCount() const { return m_GUIClips.size(); }

    // The device projection for the rect (left, bottom, right - left,
    // top - bottom) times matrix, texel offsets applied, view identity.
    static void LoadPixelMatrix(float left, float right, float bottom, float top, const Matrix4x4f& matrix);

    std::vector<GUIClip> m_GUIClips;
    Matrix4x4f m_Matrix;
    Matrix4x4f m_InverseMatrix;
    Vector2f m_AbsoluteMousePosition;
    Vector2f m_AbsoluteLastMousePosition;
    Rectf m_VisibleRect;
    bool m_ClipEnabled;

private:
    void RestoreEvent(InputEvent& event) const;
};
