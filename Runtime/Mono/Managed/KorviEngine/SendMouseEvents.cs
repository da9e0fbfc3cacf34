// Mouse messages (OnMouseDown, OnMouseEnter, ...) to the scripts under the
// pointer; the engine calls in once per frame.
namespace KorviEngine
{
    static class SendMouseEvents
    {
        static bool s_MouseUsed;

        // The pointer moved since the last frame: hover messages are due.
        static void SetMouseMoved()
        {
            s_MouseUsed = true;
        }

        // The messages of this frame; cameras rendering into textures are
        // skipped when asked. The player has no pointer-driven script
        // messages yet, so only the moved flag is consumed.
        static void DoSendMouseEvents(int skipRTCameras)
        {
            s_MouseUsed = false;
        }
    }
}
