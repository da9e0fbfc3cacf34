// The 2D physics classes scripts see: the components and the material stand
// for engine objects, while a 2D collision and its contact points are plain
// managed data that the 2D physics module fills, a new object for each
// delivery of a collision message. The native side finds the data fields by
// name, so their names and kinds are part of that contract.
using System.Runtime.InteropServices;

namespace KorviEngine
{
    public sealed partial class Rigidbody2D : Component {}
    public partial class Collider2D : Behaviour {}
    public sealed partial class CircleCollider2D : Collider2D {}
    public sealed partial class BoxCollider2D : Collider2D {}
    public sealed partial class EdgeCollider2D : Collider2D {}
    public sealed partial class PolygonCollider2D : Collider2D {}
    public sealed partial class PhysicsMaterial2D : Object {}

    // One point of a 2D collision, seen from the side that receives the
    // message: its normal points from the other collider towards the
    // receiving one.
    [StructLayout(LayoutKind.Sequential)]
    public struct ContactPoint2D
    {
        internal Vector2 m_Point;
        internal Vector2 m_Normal;
        internal Collider2D m_Collider;
        internal Collider2D m_OtherCollider;

        public Vector2 point { get { return m_Point; } }
        public Vector2 normal { get { return m_Normal; } }
        // The other side's collider, and the receiving side's own.
        public Collider2D collider { get { return m_Collider; } }
        public Collider2D otherCollider { get { return m_OtherCollider; } }
    }

    // A 2D collision, seen from the side that receives the message: the
    // other side's body and collider, the points where the two touch, the
    // other side's velocity relative to the receiving side's, and whether
    // the contact takes part in the solve.
    [StructLayout(LayoutKind.Sequential)]
    public class Collision2D
    {
        internal Rigidbody2D m_Rigidbody;
        internal Collider2D m_Collider;
        internal ContactPoint2D[] m_Contacts;
        internal Vector2 m_RelativeVelocity;
        internal bool m_Enabled;

        public bool enabled { get { return m_Enabled; } }
        public Rigidbody2D rigidbody { get { return m_Rigidbody; } }
        public Collider2D collider { get { return m_Collider; } }
        public Transform transform { get { return rigidbody != null ? rigidbody.transform : collider != null ? collider.transform : null; } }
        public GameObject gameObject { get { return m_Rigidbody != null ? m_Rigidbody.gameObject : m_Collider != null ? m_Collider.gameObject : null; } }
        public ContactPoint2D[] contacts { get { return m_Contacts; } }
        public Vector2 relativeVelocity { get { return m_RelativeVelocity; } }
    }

    // One hit of a 2D query: where the query shape's centre was, the point
    // on the collider, the collider's normal there, the distance from the
    // query's start, the fraction along the query and the collider hit.
    [StructLayout(LayoutKind.Sequential)]
    public struct RaycastHit2D
    {
        internal Vector2 m_Centroid;
        internal Vector2 m_Point;
        internal Vector2 m_Normal;
        internal float m_Distance;
        internal float m_Fraction;
        internal Collider2D m_Collider;

        public Vector2 centroid { get { return m_Centroid; } }
        public Vector2 point { get { return m_Point; } }
        public Vector2 normal { get { return m_Normal; } }
        public float distance { get { return m_Distance; } }
        public float fraction { get { return m_Fraction; } }
        public Collider2D collider { get { return m_Collider; } }
    }
}
