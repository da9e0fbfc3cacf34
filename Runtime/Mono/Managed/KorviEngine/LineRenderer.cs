// A polyline drawn as a camera-facing ribbon, and the trail a moving object
// leaves behind it.
namespace KorviEngine
{
    public sealed partial class LineRenderer : Renderer
    {
        public void SetWidth(float start, float end) { INTERNAL_CALL_SetWidth(start, end); }
        public void SetColors(Color start, Color end) { INTERNAL_CALL_SetColors(ref start, ref end); }
        public void SetVertexCount(int count) { INTERNAL_CALL_SetVertexCount(count); }
        public void SetPosition(int index, Vector3 position) { INTERNAL_CALL_SetPosition(index, ref position); }
    }

    public sealed partial class TrailRenderer : Renderer {}
}
