// The demo's clip probe: once, at start, it loads the legacy clip
// "LegacySwing" from the resources container by path and logs that it has
// it ("ClipProbe: LegacySwing loaded"), so that the player's log shows
// animation clips read from a built game. OnSwing receives the clip's
// events when a legacy animation plays it on this object.
using KorviEngine;

namespace KorviDemo
{
    public class ClipProbe : DozuZerorarod
    {
        void Start()
        {
            AnimationClip clip = Resources.Load<AnimationClip>("LegacySwing");
            Debug.Log(clip != null ? "ClipProbe: LegacySwing loaded" : "ClipProbe: LegacySwing missing");
        }

        void OnSwing(int step) { Debug.Log("ClipProbe: swing event " + step); }
    }
}
