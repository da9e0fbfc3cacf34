/*
 * Keeps the stack of GUI groups that decides what the mouse position means and where drawing
 * lands. BeginOnGUI saves the event's absolute mouse positions and pushes the root entry. Push and
 * Pop change the stack and hand the new top to Apply, which rewrites the event in that group's
 * coordinates and, on a repaint with a graphics device, sets the projection and clip rect too.
 * EndOnGUI gives the event its absolute values back. Local positions are worked out afresh from
 * the saved ones, so errors do not build up through nesting.
 */
#include "Runtime/IMGUI/GUIClip.h"
#include <algorithm>
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/InputEvent.h"
#include "Runtime/Utilities/LogAssert.h"

// The root spans -10000 to 30000 on both axes; Push cuts a top-level group only beyond these
// bounds.
const float GUIClipState::kRootOrigin = -10000.0F;
const float GUIClipState::kRootSize = 40000.0F;

namespace
{
    // Left and top edges inclusive, right and bottom exclusive.
    bool RectContains(const Rectf& r, const Vector2f& p)
    {
        // A rect of zero width or height contains no point, so a group that was cut away entirely
        // leaves m_ClipEnabled false.
        return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
    }

    bool IsIgnoredOrUsed(const InputEvent& event)
    {
        return event.type == InputEvent::kIgnore || event.type == InputEvent::kUsed;
    }
}

GUIClipState::GUIClipState()
    : m_Matrix(Matrix4x4f::identity), m_InverseMatrix(Matrix4x4f::identity), m_AbsoluteMousePosition(0, 0),
      m_AbsoluteLastMousePosition(0, 0), m_VisibleRect(0, 0, 0, 0), m_ClipEnabled(true)
{
}

void GUIClipState::BeginOnGUI(InputEvent& event)
{
    // Both positions are saved before Apply overwrites the event with local values. The delta
    // becomes a previous position so that both ends can be converted alike: (30, 40) with delta
    // (4, 5) gives (26, 35).
    m_AbsoluteMousePosition = event.mousePosition;
    m_AbsoluteLastMousePosition = Vector2f(event.mousePosition.x - event.delta.x, event.mousePosition.y - event.delta.y);
    m_Matrix = Matrix4x4f::identity;
    m_InverseMatrix = Matrix4x4f::identity;
    m_GUIClips.clear();
    const Rectf root(kRootOrigin, kRootOrigin, kRootSize, kRootSize);
    // The scroll offset of 10000 cancels the origin of -10000, so local and absolute points agree
    // in the root: 30 - 10000 + 10000 = 30.
    m_GUIClips.push_back(GUIClip(root, root, Vector2f(-kRootOrigin, -kRootOrigin), Vector2f(0, 0), Vector2f(0, 0)));
    Apply(event, m_GUIClips.back());
}

// Undoes the localising of the event. A position given to SetAbsoluteMousePosition in the meantime
// is the one the event receives, and the delta shifts with it.
void GUIClipState::RestoreEvent(InputEvent& event) const
{
    event.delta = Vector2f(m_AbsoluteMousePosition.x - m_AbsoluteLastMousePosition.x, m_AbsoluteMousePosition.y - m_AbsoluteLastMousePosition.y);
    event.mousePosition = m_AbsoluteMousePosition;
}

void GUIClipState::EndOnGUI(InputEvent& event)
{
    if (m_GUIClips.empty())
    {
        if (IsIgnoredOrUsed(event))
            RestoreEvent(event);
        else
            ErrorString("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)");
        return;
    }
    if (m_GUIClips.size() > 1 && !IsIgnoredOrUsed(event))
        ErrorString("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)");
    // Removes a single entry. Any others left by unbalanced pushes stay until BeginOnGUI clears
    // the stack.
    m_GUIClips.pop_back();
    RestoreEvent(event);
}

void GUIClipState::Push(InputEvent& event, const Rectf& r, Vector2f s, const Vector2f& o, bool resetOffset)
{
    if (m_GUIClips.empty())
    {
        ErrorString("GUIClip pushing empty stack not allowed.");
        return;
    }
    // This reference dies when push_back below reallocates the vector, so everything needed from
    // the parent is read before that.
    const GUIClip& p = m_GUIClips.back();
    float minX = r.x + p.physicalRect.x + p.scrollOffset.x;
    float maxX = minX + r.width;
    float minY = r.y + p.physicalRect.y + p.scrollOffset.y;
    float maxY = minY + r.height;
    if (minX < p.physicalRect.x)
    {
        // Cutting the left edge must not move the content, so the lost part goes into the scroll
        // offset. A child at -20, 50 wide, in a parent at 0 becomes 0 to 30 with offset -20, and
        // its local 0 still lies at -20.
        s.x += minX - p.physicalRect.x;
        minX = p.physicalRect.x;
    }
    if (minY < p.physicalRect.y)
    {
        s.y += minY - p.physicalRect.y;
        minY = p.physicalRect.y;
    }
    maxX = std::min(maxX, p.physicalRect.x + p.physicalRect.width);
    // A group wholly past the parent's right edge gets width 0 at its own position, never a
    // negative width.
    if (maxX <= minX)
        maxX = minX;
    maxY = std::min(maxY, p.physicalRect.y + p.physicalRect.height);
    if (maxY <= minY)
        maxY = minY;
    Rectf physical(minX, minY, maxX - minX, maxY - minY);
    Vector2f renderOffset, globalScrollOffset;
    if (!resetOffset)
    {
        renderOffset = Vector2f(p.renderOffset.x + o.x, p.renderOffset.y + o.y);
        globalScrollOffset = Vector2f(p.globalScrollOffset.x + s.x, p.globalScrollOffset.y + s.y);
    }
    else
    {
        // The group undoes the GUI matrix's scale and translation.
        const float sx = 1.0F / (m_Matrix.Get(0, 0) + 0.000001F);
        const float sy = 1.0F / (m_Matrix.Get(1, 1) + 0.000001F);
        // This replaces the scroll offset passed in, along with anything the cut above added to
        // it. With scale 2 and translation (20, 10) it becomes (10, 5).
        s = Vector2f(m_Matrix.Get(0, 3) * sx, m_Matrix.Get(1, 3) * sy);
        // The rect shrinks about its centre, so x must be moved while width still holds the old
        // value: at scale 2, a width of 100 moves x by 25 and then becomes 50.
        physical.x += physical.width * (1.0F - sx) * 0.5F;
        physical.width *= sx;
        physical.y += physical.height * (1.0F - sy) * 0.5F;
        physical.height *= sy;
        renderOffset = Vector2f(physical.x + s.x + o.x, physical.y + s.y + o.y);
        globalScrollOffset = Vector2f(p.globalScrollOffset.x + s.x, p.globalScrollOffset.y + s.y);
    }
    m_GUIClips.push_back(GUIClip(physical, r, s, globalScrollOffset, renderOffset));
    Apply(event, m_GUIClips.back());
}

void GUIClipState::Pop(InputEvent& event)
{
    // The root entry cannot be popped here; it goes in EndOnGUI, EndThroughException or the
    // clearing in BeginOnGUI.
    if (m_GUIClips.size() < 2)
    {
        ErrorString("Invalid GUIClip stack popping");
        return;
    }
    m_GUIClips.pop_back();
    Apply(event, m_GUIClips.back());
}

void GUIClipState::Reapply(InputEvent& event)
{
    if (!m_GUIClips.empty())
        Apply(event, m_GUIClips.back());
}

void GUIClipState::SetMatrix(InputEvent& event, const Matrix4x4f& matrix)
{
    Matrix4x4f inverse;
    // The inverse is built in a local first, so a matrix that fails leaves both members as they
    // were and still matching.
    if (!InvertMatrix4x4_Full(matrix.GetPtr(), inverse.GetPtr()))
    {
        ErrorString("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you scale by 0 on Z-axis?");
        return;
    }
    m_Matrix = matrix;
    m_InverseMatrix = inverse;
    Reapply(event);
}

void GUIClipState::CalculateMouseValues(InputEvent& event)
{
    if (m_GUIClips.empty())
        return;
    event.mousePosition = Clip(m_AbsoluteMousePosition);
    // Physical rects are in the space before the GUI matrix, so the absolute mouse goes through
    // the inverse before the hit test.
    const Vector3f inverse = m_InverseMatrix.MultiplyPoint3(Vector3f(m_AbsoluteMousePosition.x, m_AbsoluteMousePosition.y, 0.0F));
    m_ClipEnabled = RectContains(m_GUIClips.back().physicalRect, Vector2f(inverse.x, inverse.y));
    // A scroll wheel's delta is the scroll amount, not a mouse movement.
    if (event.type != InputEvent::kScrollWheel)
    {
        // Converting both ends lets the offsets cancel while the matrix scale remains: at scale 2
        // a drag of (4, 5) becomes (2, 2.5).
        const Vector2f last = Clip(m_AbsoluteLastMousePosition);
        event.delta = Vector2f(event.mousePosition.x - last.x, event.mousePosition.y - last.y);
    }
}

void GUIClipState::Apply(InputEvent& event, const GUIClip& c)
{
    CalculateMouseValues(event);
    // In local coordinates the visible part starts at minus the scroll offset: with offset -20 and
    // width 30, local 20 to 50 shows.
    m_VisibleRect = Rectf(-c.scrollOffset.x, -c.scrollOffset.y, c.physicalRect.width, c.physicalRect.height);
    if (event.type != InputEvent::kRepaint || !IsGfxDevice())
        return;

    Rectf pr = c.physicalRect;
    if (pr.width < 0.0F)
        pr.width = 0.0F;
    if (pr.height < 0.0F)
        pr.height = 0.0F;
    // The top left corner where the visible part is to land on the target, before the GUI matrix.
    const Vector2f a(pr.x - c.renderOffset.x, pr.y - c.renderOffset.y);
    float targetWidth = 0.0F, targetHeight = 0.0F;
    if (RenderTexture* active = RenderTexture::GetActive())
    {
        targetWidth = float(active->GetWidth());
        targetHeight = float(active->GetHeight());
    }
    else if (ScreenManager* screen = GetScreenManagerPtr())
    {
        targetWidth = float(screen->GetWidth());
        targetHeight = float(screen->GetHeight());
    }
    // Without a target size the divisions below would be by zero; the mouse values and visible
    // rect are already set by now.
    if (targetWidth <= 0.0F || targetHeight <= 0.0F)
        return;
    // The projection below spans only the group's size but fills the whole viewport, so content is
    // shrunk by group size over target size. For a group 100 wide at x 50 on a target 1000 wide,
    // the scale is 0.1, local 0 goes to 5, and 5 of 100 is pixel 50 of 1000.
    const Vector3f scale(pr.width / targetWidth, pr.height / targetHeight, 1.0F);
    const Vector3f t = m_Matrix.MultiplyPoint3(Vector3f(a.x, a.y, 0.0F));
    Matrix4x4f m;
    m.SetTRS(Vector3f(t.x * scale.x, t.y * scale.y, 0.0F), Quaternionf::identity(), scale);
    SetGLViewport(Rectf(0.0F, 0.0F, targetWidth, targetHeight));
    // The projection's origin is the transformed corner of the visible part. Subtracting it
    // removes one of the two matrix translations, the other being in t, so the translation counts
    // once.
    Vector3f q = m_Matrix.MultiplyPoint3(Vector3f(-c.scrollOffset.x, -c.scrollOffset.y, 0.0F));
    q.x *= scale.x;
    q.y *= scale.y;
    Matrix4x4f r = m;
    r *= m_Matrix;
    float pixelsPerPoint = 1.0F;
    if (GUIState* state = GetGUIStatePtr())
        pixelsPerPoint = state->m_PixelsPerPoint;
    // Dividing the extent by the pixels per point enlarges the content: at 2, half as many units
    // fill the same viewport.
    LoadPixelMatrix(q.x, q.x + c.physicalRect.width / pixelsPerPoint, q.y + c.physicalRect.height / pixelsPerPoint, q.y, r);
    GUIStyle::SetGUIClipRect(m_VisibleRect);
}

void GUIClipState::LoadPixelMatrix(float left, float right, float bottom, float top, const Matrix4x4f& matrix)
{
    GfxDevice& device = GetGfxDevice();
    Matrix4x4f pixel;
    // Callers pass a bottom larger than top, so the rect's height is negative, which makes y run
    // downwards.
    CalcPixelMatrix(Rectf(left, bottom, right - left, top - bottom), pixel);
    Matrix4x4f product = pixel;
    product *= matrix;
    const bool backBuffer = device.GetActiveRenderColorSurface(0).object == device.GetBackBufferColorSurface().object;
    ApplyTexelOffsetsToPixelMatrix(true, product, backBuffer);
    device.SetProjectionMatrix(product);
    device.SetViewMatrix(Matrix4x4f::identity);
}

Vector2f GUIClipState::Clip(const Vector2f& absolute) const
{
    if (m_GUIClips.empty())
        return Vector2f(0, 0);
    const GUIClip& c = m_GUIClips.back();
    Vector3f p;
    // Falls back to the plain multiplication when the perspective one reports failure, so a
    // position always results.
    if (!m_InverseMatrix.PerspectiveMultiplyPoint3(Vector3f(absolute.x, absolute.y, 0.0F), p))
        p = m_InverseMatrix.MultiplyPoint3(Vector3f(absolute.x, absolute.y, 0.0F));
    return Vector2f(p.x - c.scrollOffset.x - c.physicalRect.x, p.y - c.scrollOffset.y - c.physicalRect.y);
}

Vector2f GUIClipState::Unclip(const Vector2f& local) const
{
    if (m_GUIClips.empty())
        return Vector2f(0, 0);
    const GUIClip& c = m_GUIClips.back();
    const Vector3f p = m_Matrix.MultiplyPoint3(Vector3f(local.x, local.y, 0.0F));
    return Vector2f(p.x + c.scrollOffset.x + c.physicalRect.x, p.y + c.scrollOffset.y + c.physicalRect.y);
}

Rectf GUIClipState::Clip(const Rectf& r) const
{
    if (m_GUIClips.empty())
        return Rectf(0, 0, 0, 0);
    const GUIClip& c = m_GUIClips.back();
    return Rectf(r.x - c.globalScrollOffset.x - c.physicalRect.x, r.y - c.globalScrollOffset.y - c.physicalRect.y, r.width, r.height);
}

Rectf GUIClipState::Unclip(const Rectf& r) const
{
    if (m_GUIClips.empty())
        return Rectf(0, 0, 0, 0);
    const GUIClip& c = m_GUIClips.back();
    return Rectf(r.x + c.scrollOffset.x + c.physicalRect.x, r.y + c.scrollOffset.y + c.physicalRect.y, r.width, r.height);
}

Rectf GUIClipState::GetTopRect() const
{
    return m_GUIClips.empty() ? Rectf(0, 0, 0, 0) : m_GUIClips.back().screenRect;
}

Rectf GUIClipState::GetTopMostPhysicalRect() const
{
    return m_GUIClips.empty() ? Rectf(0, 0, 0, 0) : m_GUIClips.back().physicalRect;
}

Vector2f GUIClipState::GetOffset() const
{
    // Index 1 is the first group on the root. With that group alone on top the difference would be
    // zero anyway.
    if (m_GUIClips.size() < 3)
        return Vector2f(0, 0);
    const Rectf& top = m_GUIClips.back().physicalRect;
    const Rectf& first = m_GUIClips[1].physicalRect;
    return Vector2f(top.x - first.x, top.y - first.y);
}
