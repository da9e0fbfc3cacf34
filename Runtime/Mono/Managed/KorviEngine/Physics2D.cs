// The 2D physics classes scripts see: the components and the material stand
// for engine objects, while a 2D collision and its contact points are plain
// managed data that the 2D physics module fills, a new object for each
// delivery of a collision message. The native side finds the data fields by
// name, so their names and kinds are part of that contract.
using System.Runtime.InteropServices;

namespace KorviEngine
{
    public sealed partial class CircleCollider2D : Collider2D {}
    public sealed partial class BoxCollider2D : Collider2D {}
    // The friction and bounciness 2D colliders take; one made here starts
    // at friction 0.4 and bounciness 0.
    public sealed partial class PhysicsMaterial2D : Object
    {
        public PhysicsMaterial2D() { Internal_Create(this, null); }
        public PhysicsMaterial2D(string name) { Internal_Create(this, name); }
    }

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
        // A single-result query hit something when its collider is set.
        public static implicit operator bool(RaycastHit2D hit) { return hit.m_Collider != null; }
    }

    // The 2D queries: a single result (the hit, whose collider is null when
    // nothing was hit, or the lowest collider), every result as a new array,
    // or results written into the caller's array (the count written). Depths
    // bound the colliders' z.
    public sealed partial class Physics2D
    {
        public const int IgnoreRaycastLayer = 1 << 2;
        public const int DefaultRaycastLayers = ~(1 << 2);
        public const int AllLayers = ~0;
        const float kInfinity = float.PositiveInfinity;
        Physics2D() {}

        // --- Collision filters ---
        public static void IgnoreCollision(Collider2D collider1, Collider2D collider2) { IgnoreCollision(collider1, collider2, true); }
        public static void IgnoreLayerCollision(int layer1, int layer2) { IgnoreLayerCollision(layer1, layer2, true); }
        public static bool IsTouchingLayers(Collider2D collider) { return IsTouchingLayers(collider, AllLayers); }

        // --- Line casts ---
        public static RaycastHit2D Linecast(Vector2 start, Vector2 end, int layerMask = DefaultRaycastLayers,
                                            float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            RaycastHit2D hit;
            INTERNAL_CALL_Internal_Linecast(ref start, ref end, layerMask, minDepth, maxDepth, out hit);
            return hit;
        }
        public static RaycastHit2D[] LinecastAll(Vector2 start, Vector2 end, int layerMask = DefaultRaycastLayers,
                                                 float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_LinecastAll(ref start, ref end, layerMask, minDepth, maxDepth);
        }
        public static int LinecastNonAlloc(Vector2 start, Vector2 end, RaycastHit2D[] results, int layerMask = DefaultRaycastLayers,
                                           float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_LinecastNonAlloc(ref start, ref end, results, layerMask, minDepth, maxDepth);
        }

        // --- Ray casts ---
        public static RaycastHit2D Raycast(Vector2 origin, Vector2 direction, float distance = kInfinity, int layerMask = DefaultRaycastLayers,
                                           float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            RaycastHit2D hit;
            INTERNAL_CALL_Internal_Raycast(ref origin, ref direction, distance, layerMask, minDepth, maxDepth, out hit);
            return hit;
        }
        public static RaycastHit2D[] RaycastAll(Vector2 origin, Vector2 direction, float distance = kInfinity, int layerMask = DefaultRaycastLayers,
                                                float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_RaycastAll(ref origin, ref direction, distance, layerMask, minDepth, maxDepth);
        }
        public static int RaycastNonAlloc(Vector2 origin, Vector2 direction, RaycastHit2D[] results, float distance = kInfinity,
                                          int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_RaycastNonAlloc(ref origin, ref direction, results, distance, layerMask, minDepth, maxDepth);
        }

        // --- Circle casts ---
        public static RaycastHit2D CircleCast(Vector2 origin, float radius, Vector2 direction, float distance = kInfinity,
                                              int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            RaycastHit2D hit;
            INTERNAL_CALL_Internal_CircleCast(ref origin, radius, ref direction, distance, layerMask, minDepth, maxDepth, out hit);
            return hit;
        }
        public static RaycastHit2D[] CircleCastAll(Vector2 origin, float radius, Vector2 direction, float distance = kInfinity,
                                                   int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_CircleCastAll(ref origin, radius, ref direction, distance, layerMask, minDepth, maxDepth);
        }
        public static int CircleCastNonAlloc(Vector2 origin, float radius, Vector2 direction, RaycastHit2D[] results, float distance = kInfinity,
                                             int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_CircleCastNonAlloc(ref origin, radius, ref direction, results, distance, layerMask, minDepth, maxDepth);
        }

        // --- Box casts (angle in degrees) ---
        public static RaycastHit2D BoxCast(Vector2 origin, Vector2 size, float angle, Vector2 direction, float distance = kInfinity,
                                           int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            RaycastHit2D hit;
            INTERNAL_CALL_Internal_BoxCast(ref origin, ref size, angle, ref direction, distance, layerMask, minDepth, maxDepth, out hit);
            return hit;
        }
        public static RaycastHit2D[] BoxCastAll(Vector2 origin, Vector2 size, float angle, Vector2 direction, float distance = kInfinity,
                                                int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_BoxCastAll(ref origin, ref size, angle, ref direction, distance, layerMask, minDepth, maxDepth);
        }
        public static int BoxCastNonAlloc(Vector2 origin, Vector2 size, float angle, Vector2 direction, RaycastHit2D[] results,
                                          float distance = kInfinity, int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity,
                                          float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_BoxCastNonAlloc(ref origin, ref size, angle, ref direction, results, distance, layerMask, minDepth, maxDepth);
        }

        // --- A 3D ray through the colliders' planes ---
        public static RaycastHit2D GetRayIntersection(Ray ray, float distance = kInfinity, int layerMask = DefaultRaycastLayers)
        {
            RaycastHit2D hit;
            INTERNAL_CALL_Internal_GetRayIntersection(ref ray, distance, layerMask, out hit);
            return hit;
        }
        public static RaycastHit2D[] GetRayIntersectionAll(Ray ray, float distance = kInfinity, int layerMask = DefaultRaycastLayers)
        {
            return INTERNAL_CALL_GetRayIntersectionAll(ref ray, distance, layerMask);
        }
        public static int GetRayIntersectionNonAlloc(Ray ray, RaycastHit2D[] results, float distance = kInfinity, int layerMask = DefaultRaycastLayers)
        {
            return INTERNAL_CALL_GetRayIntersectionNonAlloc(ref ray, results, distance, layerMask);
        }

        // --- Overlaps ---
        public static Collider2D OverlapPoint(Vector2 point, int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity,
                                              float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapPoint(ref point, layerMask, minDepth, maxDepth);
        }
        public static Collider2D[] OverlapPointAll(Vector2 point, int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity,
                                                   float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapPointAll(ref point, layerMask, minDepth, maxDepth);
        }
        public static int OverlapPointNonAlloc(Vector2 point, Collider2D[] results, int layerMask = DefaultRaycastLayers,
                                               float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapPointNonAlloc(ref point, results, layerMask, minDepth, maxDepth);
        }
        public static Collider2D OverlapCircle(Vector2 point, float radius, int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity,
                                               float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapCircle(ref point, radius, layerMask, minDepth, maxDepth);
        }
        public static Collider2D[] OverlapCircleAll(Vector2 point, float radius, int layerMask = DefaultRaycastLayers,
                                                    float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapCircleAll(ref point, radius, layerMask, minDepth, maxDepth);
        }
        public static int OverlapCircleNonAlloc(Vector2 point, float radius, Collider2D[] results, int layerMask = DefaultRaycastLayers,
                                                float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapCircleNonAlloc(ref point, radius, results, layerMask, minDepth, maxDepth);
        }
        public static Collider2D OverlapBox(Vector2 point, Vector2 size, float angle, int layerMask = DefaultRaycastLayers,
                                            float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapBox(ref point, ref size, angle, layerMask, minDepth, maxDepth);
        }
        public static Collider2D[] OverlapBoxAll(Vector2 point, Vector2 size, float angle, int layerMask = DefaultRaycastLayers,
                                                 float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapBoxAll(ref point, ref size, angle, layerMask, minDepth, maxDepth);
        }
        public static int OverlapBoxNonAlloc(Vector2 point, Vector2 size, float angle, Collider2D[] results, int layerMask = DefaultRaycastLayers,
                                             float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapBoxNonAlloc(ref point, ref size, angle, results, layerMask, minDepth, maxDepth);
        }
        public static Collider2D OverlapArea(Vector2 pointA, Vector2 pointB, int layerMask = DefaultRaycastLayers, float minDepth = -kInfinity,
                                             float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapArea(ref pointA, ref pointB, layerMask, minDepth, maxDepth);
        }
        public static Collider2D[] OverlapAreaAll(Vector2 pointA, Vector2 pointB, int layerMask = DefaultRaycastLayers,
                                                  float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapAreaAll(ref pointA, ref pointB, layerMask, minDepth, maxDepth);
        }
        public static int OverlapAreaNonAlloc(Vector2 pointA, Vector2 pointB, Collider2D[] results, int layerMask = DefaultRaycastLayers,
                                              float minDepth = -kInfinity, float maxDepth = kInfinity)
        {
            return INTERNAL_CALL_OverlapAreaNonAlloc(ref pointA, ref pointB, results, layerMask, minDepth, maxDepth);
        }
    }

    public enum ForceMode2D { Force = 0, Impulse = 1 }
    public enum RigidbodyInterpolation2D { None = 0, Interpolate = 1, Extrapolate = 2 }
    public enum RigidbodySleepMode2D { NeverSleep = 0, StartAwake = 1, StartAsleep = 2 }
    public enum CollisionDetectionMode2D { None = 0, Discrete = 0, Continuous = 1 }
    [System.Flags]
    public enum RigidbodyConstraints2D { None = 0, FreezePositionX = 1, FreezePositionY = 2, FreezePosition = 3, FreezeRotation = 4, FreezeAll = 7 }

    // A 2D rigid body: its pose, velocities and mass, forces and moves, its
    // local space, and the tests and casts of its attached colliders.
    public sealed partial class Rigidbody2D : Component
    {
        public void MovePosition(Vector2 position) { INTERNAL_CALL_MovePosition(ref position); }
        public void MoveRotation(float angle) { INTERNAL_CALL_MoveRotation(angle); }
        public bool IsTouchingLayers() { return IsTouchingLayers(Physics2D.AllLayers); }
        public bool OverlapPoint(Vector2 point) { return INTERNAL_CALL_OverlapPoint(ref point); }
        public int Cast(Vector2 direction, RaycastHit2D[] results, float distance = float.PositiveInfinity)
        {
            return INTERNAL_CALL_Cast(ref direction, results, distance);
        }
        public void AddForce(Vector2 force, ForceMode2D mode = ForceMode2D.Force) { INTERNAL_CALL_AddForce(ref force, mode); }
        public void AddRelativeForce(Vector2 relativeForce, ForceMode2D mode = ForceMode2D.Force)
        {
            INTERNAL_CALL_AddRelativeForce(ref relativeForce, mode);
        }
        public void AddForceAtPosition(Vector2 force, Vector2 position, ForceMode2D mode = ForceMode2D.Force)
        {
            INTERNAL_CALL_AddForceAtPosition(ref force, ref position, mode);
        }
        public void AddTorque(float torque) { AddTorque(torque, ForceMode2D.Force); }
        public Vector2 GetPoint(Vector2 point)
        {
            Vector2 value;
            INTERNAL_CALL_Rigidbody2D_CUSTOM_INTERNAL_GetPoint(this, ref point, out value);
            return value;
        }
        public Vector2 GetRelativePoint(Vector2 relativePoint)
        {
            Vector2 value;
            INTERNAL_CALL_Rigidbody2D_CUSTOM_INTERNAL_GetRelativePoint(this, ref relativePoint, out value);
            return value;
        }
        public Vector2 GetVector(Vector2 vector)
        {
            Vector2 value;
            INTERNAL_CALL_Rigidbody2D_CUSTOM_INTERNAL_GetVector(this, ref vector, out value);
            return value;
        }
        public Vector2 GetRelativeVector(Vector2 relativeVector)
        {
            Vector2 value;
            INTERNAL_CALL_Rigidbody2D_CUSTOM_INTERNAL_GetRelativeVector(this, ref relativeVector, out value);
            return value;
        }
        public Vector2 GetPointVelocity(Vector2 point)
        {
            Vector2 value;
            INTERNAL_CALL_Rigidbody2D_CUSTOM_INTERNAL_GetPointVelocity(this, ref point, out value);
            return value;
        }
        public Vector2 GetRelativePointVelocity(Vector2 relativePoint)
        {
            Vector2 value;
            INTERNAL_CALL_Rigidbody2D_CUSTOM_INTERNAL_GetRelativePointVelocity(this, ref relativePoint, out value);
            return value;
        }
    }

    // Whether a collider's shapes could all be made from its settings.
    public enum ColliderErrorState2D { None = 0, NoShapes = 1, RemovedShapes = 2 }

    // A 2D collider: its settings, the body it is attached to, its touching
    // tests, and rays and sweeps from it into the script's array.
    public partial class Collider2D : Behaviour
    {
        public bool IsTouchingLayers() { return IsTouchingLayers(Physics2D.AllLayers); }
        public bool OverlapPoint(Vector2 point) { return INTERNAL_CALL_OverlapPoint(ref point); }
        public int Raycast(Vector2 direction, RaycastHit2D[] results, float distance = float.PositiveInfinity,
                           int layerMask = Physics2D.AllLayers, float minDepth = float.NegativeInfinity, float maxDepth = float.PositiveInfinity)
        {
            return INTERNAL_CALL_Raycast(ref direction, results, distance, layerMask, minDepth, maxDepth);
        }
        public int Cast(Vector2 direction, RaycastHit2D[] results, float distance = float.PositiveInfinity, bool ignoreSiblingColliders = true)
        {
            return INTERNAL_CALL_Cast(ref direction, results, distance, ignoreSiblingColliders);
        }
    }

    // An open chain of points.
    public sealed partial class EdgeCollider2D : Collider2D {}

    // Closed paths, or one regular polygon made on request.
    public sealed partial class PolygonCollider2D : Collider2D
    {
        public void CreatePrimitive(int sides) { CreatePrimitive(sides, Vector2.one, Vector2.zero); }
        public void CreatePrimitive(int sides, Vector2 scale) { CreatePrimitive(sides, scale, Vector2.zero); }
        public void CreatePrimitive(int sides, Vector2 scale, Vector2 offset) { INTERNAL_CALL_CreatePrimitive(sides, ref scale, ref offset); }
    }

    // A joint's limit: inactive, at the lower or upper limit, or both equal.
    public enum JointLimitState2D { Inactive = 0, LowerLimit = 1, UpperLimit = 2, EqualLimits = 3 }

    // A hinge, slider or wheel motor: its target speed (degrees a second
    // for the hinge and wheel) and the largest torque or force it applies.
    [StructLayout(LayoutKind.Sequential)]
    public struct JointMotor2D
    {
        float m_MotorSpeed;
        float m_MaximumMotorForce;
        public float motorSpeed { get { return m_MotorSpeed; } set { m_MotorSpeed = value; } }
        public float maxMotorTorque { get { return m_MaximumMotorForce; } set { m_MaximumMotorForce = value; } }
    }

    // A hinge's angle limits in degrees.
    [StructLayout(LayoutKind.Sequential)]
    public struct JointAngleLimits2D
    {
        float m_LowerAngle;
        float m_UpperAngle;
        public float min { get { return m_LowerAngle; } set { m_LowerAngle = value; } }
        public float max { get { return m_UpperAngle; } set { m_UpperAngle = value; } }
    }

    // A slider's translation limits.
    [StructLayout(LayoutKind.Sequential)]
    public struct JointTranslationLimits2D
    {
        float m_LowerTranslation;
        float m_UpperTranslation;
        public float min { get { return m_LowerTranslation; } set { m_LowerTranslation = value; } }
        public float max { get { return m_UpperTranslation; } set { m_UpperTranslation = value; } }
    }

    // A wheel's suspension: damping, frequency and the axis angle in degrees.
    [StructLayout(LayoutKind.Sequential)]
    public struct JointSuspension2D
    {
        float m_DampingRatio;
        float m_Frequency;
        float m_Angle;
        public float dampingRatio { get { return m_DampingRatio; } set { m_DampingRatio = value; } }
        public float frequency { get { return m_Frequency; } set { m_Frequency = value; } }
        public float angle { get { return m_Angle; } set { m_Angle = value; } }
    }

    // A 2D joint: the connected body, its break limits and the forces it
    // applies.
    public partial class Joint2D : Behaviour
    {
        public Vector2 GetReactionForce(float timeStep)
        {
            Vector2 value;
            Joint2D_CUSTOM_INTERNAL_GetReactionForce(this, timeStep, out value);
            return value;
        }
        public float GetReactionTorque(float timeStep) { return INTERNAL_CALL_GetReactionTorque(timeStep); }
    }
    public partial class AnchoredJoint2D : Joint2D {}
    public sealed partial class SpringJoint2D : AnchoredJoint2D {}
    public sealed partial class DistanceJoint2D : AnchoredJoint2D {}
    public sealed partial class FrictionJoint2D : AnchoredJoint2D {}
    public sealed partial class HingeJoint2D : AnchoredJoint2D
    {
        public float GetMotorTorque(float timeStep) { return INTERNAL_CALL_GetMotorTorque(timeStep); }
    }
    public sealed partial class RelativeJoint2D : Joint2D {}
    public sealed partial class SliderJoint2D : AnchoredJoint2D
    {
        public float GetMotorForce(float timeStep) { return INTERNAL_CALL_GetMotorForce(timeStep); }
    }
    public sealed partial class TargetJoint2D : Joint2D {}
    public sealed partial class FixedJoint2D : AnchoredJoint2D {}
    public sealed partial class WheelJoint2D : AnchoredJoint2D
    {
        public float GetMotorTorque(float timeStep) { return INTERNAL_CALL_GetMotorTorque(timeStep); }
    }

    // A constant force and torque on its body every step.
    public sealed partial class ConstantForce2D : Behaviour {}

    // Where an effector's force acts or comes from, and its fall-off.
    public enum EffectorSelection2D { Rigidbody = 0, Collider = 1 }
    public enum EffectorForceMode2D { Constant = 0, InverseLinear = 1, InverseSquared = 2 }

    // The effectors: forces on the colliders that touch the effector's own.
    public partial class Effector2D : Behaviour {}
    public sealed partial class AreaEffector2D : Effector2D {}
    public sealed partial class BuoyancyEffector2D : Effector2D {}
    public sealed partial class PointEffector2D : Effector2D {}
    public sealed partial class PlatformEffector2D : Effector2D {}
    public sealed partial class SurfaceEffector2D : Effector2D {}
}
