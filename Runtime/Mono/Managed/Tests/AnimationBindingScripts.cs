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
