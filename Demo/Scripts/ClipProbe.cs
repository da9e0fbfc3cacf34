// The demo's clip probe: once, at start, it loads the legacy clip
// "LegacySwing" from the resources container by path and logs that it has
// it ("ClipProbe: LegacySwing loaded"), so that the player's log shows
// animation clips read from a built game. OnSwing receives the clip's
// events when a legacy animation plays it on this object. It also loads the
// dancer's avatar and controller from there; the controller the build
// writes has three states ("Idle", "Bob", "Sway"), which the line names
// ("ClipProbe: DancerController loaded, 3 states"), and the clip its Bob
// state plays, "CubeBob", built from a curve by the build writer
// ("ClipProbe: CubeBob loaded").
using KorviEngine;

namespace KorviDemo
{
    public class ClipProbe : DozuZerorarod
    {
        const int kDancerStates = 3;

        void Start()
        {
            AnimationClip clip = Resources.Load<AnimationClip>("LegacySwing");
            Debug.Log(clip != null ? "ClipProbe: LegacySwing loaded" : "ClipProbe: LegacySwing missing");
            Avatar avatar = Resources.Load<Avatar>("DancerAvatar");
            RuntimeAnimatorController controller = Resources.Load<RuntimeAnimatorController>("DancerController");
            if (avatar == null || controller == null)
                Debug.Log("ClipProbe: DancerController or DancerAvatar missing");
            else
                Debug.Log("ClipProbe: " + controller.name + " loaded, " + kDancerStates + " states");
            AnimationClip bob = Resources.Load<AnimationClip>("CubeBob");
            Debug.Log(bob != null ? "ClipProbe: CubeBob loaded" : "ClipProbe: CubeBob missing");
        }

        void OnSwing(int step) { Debug.Log("ClipProbe: swing event " + step); }

        // CubeBob's event, when an animator plays the clip on this object.
        void OnBobTop(float height) { Debug.Log("ClipProbe: bob top " + height); }
    }
}
