// A transform laid out as a rectangle inside its parent's; layout components
// drive some of its properties and re-apply them when the engine asks.
using System;

namespace KorviEngine
{
    [Flags]
    public enum DrivenTransformProperties
    {
        None = 0,
        All = -1,
        AnchoredPositionX = 1 << 1,
        AnchoredPositionY = 1 << 2,
        AnchoredPositionZ = 1 << 3,
        Rotation = 1 << 4,
        ScaleX = 1 << 5,
        ScaleY = 1 << 6,
        ScaleZ = 1 << 7,
        AnchorMinX = 1 << 8,
        AnchorMinY = 1 << 9,
        AnchorMaxX = 1 << 10,
        AnchorMaxY = 1 << 11,
        SizeDeltaX = 1 << 12,
        SizeDeltaY = 1 << 13,
        PivotX = 1 << 14,
        PivotY = 1 << 15
    }

    // What a layout component drives of the rect transforms it lays out.
    public partial struct DrivenRectTransformTracker {}

    public sealed partial class RectTransform : Transform
    {
        public delegate void ReapplyDrivenProperties(RectTransform driven);

        public static event ReapplyDrivenProperties reapplyDrivenProperties;

        static void SendReapplyDrivenProperties(RectTransform driven)
        {
            ReapplyDrivenProperties handler = reapplyDrivenProperties;
            if (handler != null)
                handler(driven);
        }
    }
}
