// Levels of detail: a group shows the renderers of one level at a time,
// chosen by the group's height on screen.
namespace KorviEngine
{
    public enum LODFadeMode
    {
        None = 0,
        CrossFade = 1,
        SpeedTree = 2
    }

    // One level: shown while the group covers more of the screen's height
    // than the transition height (and less than the level before it).
    public struct LOD
    {
        public float screenRelativeTransitionHeight;
        public float fadeTransitionWidth;
        public Renderer[] renderers;

        public LOD(float screenRelativeTransitionHeight, Renderer[] renderers)
        {
            this.screenRelativeTransitionHeight = screenRelativeTransitionHeight;
            this.fadeTransitionWidth = 0.0f;
            this.renderers = renderers;
        }
    }

    public partial class LODGroup : Component {}
}
