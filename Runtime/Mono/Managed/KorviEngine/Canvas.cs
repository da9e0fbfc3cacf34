// The canvas UI's script face: the engine tells scripts once a frame, before
// canvases build their batches, so UI code can refresh what it hands its
// canvas renderers in time for this frame's draw.
namespace KorviEngine
{
    public sealed partial class Canvas : Behaviour
    {
        public delegate void WillRenderCanvases();

        public static event WillRenderCanvases willRenderCanvases;

        // Called by the canvas manager each frame (and before an on-demand
        // camera render); a handler's exception stops only that call.
        static void SendWillRenderCanvases()
        {
            WillRenderCanvases handler = willRenderCanvases;
            if (handler != null)
                handler();
        }
    }

    public sealed partial class CanvasRenderer : Component
    {
        public void SetColor(Color color) { INTERNAL_CALL_SetColor(ref color); }

        public Color GetColor()
        {
            Color color;
            INTERNAL_CALL_GetColor(out color);
            return color;
        }
    }
}
