// The legacy screen-space GUI: elements drawn by the camera's GUI layer, and
// the four edge offsets GUI rectangles grow and shrink by.
namespace KorviEngine
{
    public partial class GUIElement : Behaviour
    {
        public bool HitTest(Vector3 screenPosition) { return INTERNAL_CALL_HitTest(ref screenPosition, null); }
        public bool HitTest(Vector3 screenPosition, Camera camera) { return INTERNAL_CALL_HitTest(ref screenPosition, camera); }

        public Rect GetScreenRect() { return GetScreenRect(null); }
        public Rect GetScreenRect(Camera camera)
        {
            Rect value;
            INTERNAL_CALL_GetScreenRect(camera, out value);
            return value;
        }
    }

    public sealed partial class GUITexture : GUIElement {}

    public sealed partial class GUILayer : Behaviour
    {
        public GUIElement HitTest(Vector3 screenPosition) { return INTERNAL_CALL_HitTest(ref screenPosition); }
    }

    public sealed partial class RectOffset
    {
        public RectOffset(int left, int right, int top, int bottom)
        {
            Init();
            this.left = left;
            this.right = right;
            this.top = top;
            this.bottom = bottom;
        }

        public Rect Add(Rect rect)
        {
            Rect value;
            INTERNAL_CALL_Add(ref rect, out value);
            return value;
        }

        public Rect Remove(Rect rect)
        {
            Rect value;
            INTERNAL_CALL_Remove(ref rect, out value);
            return value;
        }
    }
}
