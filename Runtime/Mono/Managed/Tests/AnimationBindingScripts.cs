// Scripts whose serialized fields animation curves drive, for the binding
// cache's tests: floats, bools, a reference to an engine class (bound as an
// object reference answering that class), and references that never bind
// (another script, a plain class).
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
}
