#pragma once
// Snapping UI geometry to whole screen pixels of a canvas, so scripts can
// place an element's points and rectangle where the canvas will draw them
// without blur. Adjustment applies only with a canvas whose effective render
// mode is a screen-space one, whose root's scale factor is not 0 and which
// has a rect transform; otherwise the input comes back unchanged (a null
// rect transform gives the empty rectangle). Null arguments are allowed.
// Main thread.
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Transform;
namespace UI
{
    class Canvas;
    class RectTransform;

    // The rounding error the ancestors of t (not t, up to and excluding
    // canvasRect) will collect when snapped at the scale, in canvas units.
    Vector3f GetInheritedPixelAdjustment(const Transform* t, const Transform* canvasRect, float scale);
    Vector2f PixelAdjustPoint(const Vector2f& point, Transform* transform, Canvas* canvas);
    Rectf PixelAdjustRect(RectTransform* rectTransform, Canvas* canvas);
}
