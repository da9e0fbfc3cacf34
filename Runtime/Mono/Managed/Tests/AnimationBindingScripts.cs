// Scripts whose serialized fields animation curves drive, for the binding
// cache's tests: floats, bools, a reference to an engine class (bound as an
// object reference answering that class), and references that never bind
// (another script, a plain class); fields of structures stored inline, at
// any depth, bound by their dotted names, and a nested class's fields, not
// bound (that object lives apart from the script's).
using KorviEngine;

namespace Korvi.Tests
{
    public class AnimatedPlainClass
    {
        public int v;
    }

    public class AnimatedFields : DozuZerorarod
    {
        public float speed;
        public bool flag;
        public Transform target;
        public DozuZerorarod otherScript;
        public AnimatedPlainClass plain;
        public int count;
    }

    // A subclass binds through its own record, fields of its base included.
    public class AnimatedFieldsDerived : AnimatedFields
    {
        public float extra;
    }

    [System.Serializable]
    public struct AnimatedInner
    {
        public float weight;
        public bool on;
    }

    [System.Serializable]
    public struct AnimatedOuter
    {
        public int skipped;
        public float level;
        public AnimatedInner inner;
    }

    [System.Serializable]
    public class AnimatedNestedClass
    {
        public float amount;
    }

    public class AnimatedNested : DozuZerorarod
    {
        public int before;
        public AnimatedOuter outer;
        public AnimatedNestedClass nestedClass = new AnimatedNestedClass();
        public Vector3 offset;

        public static string Describe(object o)
        {
            AnimatedNested n = (AnimatedNested)o;
            return string.Format(System.Globalization.CultureInfo.InvariantCulture, "before {0} level {1} weight {2} on {3} amount {4} offset {5} {6} {7}",
                                 n.before, n.outer.level, n.outer.inner.weight, n.outer.inner.on, n.nestedClass.amount, n.offset.x, n.offset.y, n.offset.z);
        }
    }
}

namespace Korvi.Tests
{
    // Drives an override controller through its script calls: its clips by
    // name and by original, a pair list, and a script-made controller
    // refusing another override controller as its base.
    public static class OverrideControllerProbe
    {
        static string Name(KorviEngine.Object o) { return o == null ? "null" : o.name; }

        public static string Describe(object o)
        {
            AnimatorOverrideController controller = (AnimatorOverrideController)o;
            System.Text.StringBuilder text = new System.Text.StringBuilder();
            AnimationClipPair[] pairs = controller.clips;
            text.Append("pairs");
            foreach (AnimationClipPair pair in pairs)
                text.Append(" " + Name(pair.originalClip) + "=" + Name(pair.overrideClip));
            AnimationClip walk = pairs[0].originalClip;
            AnimationClip run = pairs[1].originalClip;
            controller["walk"] = run;
            controller[run] = walk;
            text.Append("; walk plays " + Name(controller["walk"]) + ", run plays " + Name(controller[run]) + ", fly " + Name(controller["fly"]));
            text.Append("; base " + Name(controller.runtimeAnimatorController));
            AnimatorOverrideController made = new AnimatorOverrideController();
            made.runtimeAnimatorController = controller;
            text.Append("; made base " + Name(made.runtimeAnimatorController) + ", made clips " + made.clips.Length);
            return text.ToString();
        }
    }
}

namespace Korvi.Tests
{
    // Asks a legacy Animation component to keep layer 0's states in step.
    public static class SyncLayerProbe
    {
        public static string Describe(object o)
        {
            ((Animation)o).SyncLayer(0);
            return "synced";
        }
    }
}

namespace Korvi.Tests
{
    // Queues the clip "long" behind the others and moves its queued state to
    // layer 1 through the state the call gives back; reads states by name
    // (one managed object a state) and queues a clip the component lacks.
    public static class QueuedStateProbe
    {
        public static AnimationState s_Queued;

        public static string Describe(object o)
        {
            Animation animation = (Animation)o;
            AnimationState queued = animation.PlayQueued("long", QueueMode.CompleteOthers);
            queued.layer = 1;
            s_Queued = queued;
            AnimationState first = animation["short"];
            AnimationState second = animation["short"];
            AnimationState missing = animation.PlayQueued("missing");
            return queued.name + "; layer " + queued.layer + "; by name " + first.name + ", same object " + ReferenceEquals(first, second) +
                   "; missing " + (missing == null) + ", none " + (animation["none"] == null);
        }
    }

    // Reads the state QueuedStateProbe kept, after the component deleted it.
    public static class DeletedStateProbe
    {
        public static string Describe(object o)
        {
            AnimationState kept = QueuedStateProbe.s_Queued;
            string exists = kept ? "exists" : "gone";
            try
            {
                return exists + ", name " + kept.name;
            }
            catch (System.NullReferenceException e)
            {
                return exists + ", raised " + e.Message;
            }
        }
    }
}
