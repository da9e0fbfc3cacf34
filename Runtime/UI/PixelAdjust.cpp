/*
 * Rounds element-space points to whole pixels: a matrix carries them into canvas space, they are
 * rounded there at the canvas's scale, and the inverse matrix carries them back. The point and
 * rectangle calls each fill one Snapper first; when that fails they return their input unsnapped.
 * The rounding error of the element's ancestors is worked out once during that set-up and added to
 * each point before it is projected.
 */
#include "Runtime/UI/PixelAdjust.h"

#include <cmath>
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/UI/Canvas.h"

namespace UI
{
    namespace
    {
        // What snapping needs of the canvas: the element-to-canvas matrix and
        // its inverse, the canvas rect's origin and the root's scale.
        struct Snapper
        {
            Matrix4x4f toCanvas;
            Matrix4x4f fromCanvas;
            Vector2f origin;
            float scale;
            Vector3f inherited;

            // Rounds to the nearest pixel counted from the canvas rect's origin. With scale 2,
            // origin 0 and canvas x 10.3, 20.6 becomes 21 and the result is 10.5. If either
            // projection fails, p comes back as it was.
            Vector2f Snap(const Vector2f& p) const
            {
                Vector3f v;
                if (!toCanvas.PerspectiveMultiplyPoint3(Vector3f(p.x + inherited.x, p.y + inherited.y, inherited.z), v))
                    return p;
                v.x = (std::floor(scale * v.x - origin.x + 0.5f) + origin.x) / scale;
                v.y = (std::floor(scale * v.y - origin.y + 0.5f) + origin.y) / scale;
                Vector3f back;
                if (!fromCanvas.PerspectiveMultiplyPoint3(v, back))
                    return p;
                return Vector2f(back.x, back.y);
            }
        };

        // Leaves out partly written when it returns false, so callers must not snap with it then.
        // A zero scale is refused because Snap divides by it.
        bool MakeSnapper(const Transform* element, Canvas* canvas, Snapper& out)
        {
            if (element == nullptr || canvas == nullptr || canvas->GetRenderMode() == Canvas::kWorldSpace)
                return false;
            out.scale = canvas->GetScaleFactor();
            RectTransform* canvasRect = canvas->GetRectTransform();
            if (out.scale == 0 || canvasRect == nullptr)
                return false;
            out.toCanvas = canvasRect->GetWorldToLocalMatrix();
            out.toCanvas *= element->GetLocalToWorldMatrix();
            // An element squashed by a zero scale has no inverse, so a snapped point could not be
            // carried back.
            if (!Matrix4x4f::Invert_Full(out.toCanvas, out.fromCanvas))
                return false;
            const Rectf& r = canvasRect->GetRect();
            out.origin = Vector2f(r.x, r.y);
            out.inherited = GetInheritedPixelAdjustment(element, canvasRect, out.scale);
            return true;
        }
    }

    Vector3f GetInheritedPixelAdjustment(const Transform* t, const Transform* canvasRect, float scale)
    {
        Vector3f sum(0, 0, 0);
        if (t == nullptr || scale == 0)
            return sum;
        for (const Transform* a = t->GetParent(); a != nullptr && a != canvasRect; a = a->GetParent())
        {
            const Vector3f p = a->GetLocalPosition();
            // Adding 0.4999 sends an exact half down, unlike Snap. Position 1.3 at scale 2 is 2.6,
            // rounds to 3 and adds 0.4, which the final division turns into 0.2 canvas units.
            sum.x += std::floor(p.x * scale + 0.4999f) - p.x * scale;
            sum.y += std::floor(p.y * scale + 0.4999f) - p.y * scale;
        }
        return Vector3f(sum.x / scale, sum.y / scale, 0);
    }

    Vector2f PixelAdjustPoint(const Vector2f& point, Transform* transform, Canvas* canvas)
    {
        Snapper snapper;
        if (!MakeSnapper(transform, canvas, snapper))
            return point;
        return snapper.Snap(point);
    }

    Rectf PixelAdjustRect(RectTransform* rectTransform, Canvas* canvas)
    {
        if (rectTransform == nullptr)
            return Rectf(0, 0, 0, 0);
        const Rectf r = rectTransform->GetRect();
        Snapper snapper;
        if (!MakeSnapper(rectTransform, canvas, snapper))
            return r;
        // Snaps the midpoints of the four edges and takes the size from the results, so both edges
        // land on pixels. At scale 1 with nothing else in play, x 0.4 and width 10.3 give edges 0
        // and 11, hence width 11.
        const Vector2f left = snapper.Snap(Vector2f(r.x, r.y + r.height / 2));
        const Vector2f bottom = snapper.Snap(Vector2f(r.x + r.width / 2, r.y));
        const Vector2f right = snapper.Snap(Vector2f(r.x + r.width, r.y + r.height / 2));
        const Vector2f top = snapper.Snap(Vector2f(r.x + r.width / 2, r.y + r.height));
        return Rectf(left.x, bottom.y, right.x - left.x, top.y - bottom.y);
    }
}
