// The 3D physics classes scripts see: the components and the material stand
// for engine objects (their native calls come from the physics binding
// table), while a collision and its contact points are plain managed data
// that the physics module fills when it sends a collision message. The
// native side finds the data fields by name, so their names and kinds are
// part of that contract; their order follows the engine's record.
using System;
using System.Collections;
using System.Runtime.InteropServices;

namespace KorviEngine
{
    public enum ForceMode
    {
        Force = 0,
        Acceleration = 5,
        Impulse = 1,
        VelocityChange = 2,
    }

    public sealed partial class Rigidbody : Component
    {
        public void AddForce(Vector3 force, ForceMode mode = ForceMode.Force) { INTERNAL_CALL_AddForce(ref force, mode); }
        public void AddForce(float x, float y, float z, ForceMode mode = ForceMode.Force) { AddForce(new Vector3(x, y, z), mode); }
    }
    public sealed partial class ConstantForce : Behaviour {}
    public partial class Collider : Component {}
    public sealed partial class BoxCollider : Collider {}
    public sealed partial class SphereCollider : Collider {}
    public sealed partial class CapsuleCollider : Collider {}
    public sealed partial class MeshCollider : Collider {}
    public sealed partial class PhysicMaterial : Object {}
    public sealed partial class CharacterController : Collider
    {
        public bool SimpleMove(Vector3 speed) { return INTERNAL_CALL_SimpleMove(ref speed); }
    }
    public partial class Joint : Component {}
    public sealed partial class HingeJoint : Joint {}
    public sealed partial class WheelCollider : Collider
    {
        public bool GetGroundHit(out WheelHit hit) { return INTERNAL_CALL_GetGroundHit(out hit); }
    }

    // The cloth on a skinned mesh renderer's game object.
    public sealed partial class Cloth : Component
    {
        public void ClearTransformMotion() { INTERNAL_CALL_ClearTransformMotion(); }
    }

    // How far one cloth particle may leave its skinned place (0 pins it),
    // and how far behind the skinned surface its separation sphere lies;
    // the engine copies these records as they are.
    [StructLayout(LayoutKind.Sequential)]
    public struct ClothSkinningCoefficient
    {
        public float maxDistance;
        public float collisionSphereDistance;
    }

    // One sphere collider, or two that the cloth joins into a tapered
    // capsule; the native side reads and writes the fields by name.
    [StructLayout(LayoutKind.Sequential)]
    public struct ClothSphereColliderPair
    {
        internal SphereCollider m_First;
        internal SphereCollider m_Second;

        public ClothSphereColliderPair(SphereCollider a) { m_First = a; m_Second = null; }
        public ClothSphereColliderPair(SphereCollider a, SphereCollider b) { m_First = a; m_Second = b; }

        public SphereCollider first { get { return m_First; } set { m_First = value; } }
        public SphereCollider second { get { return m_Second; } set { m_Second = value; } }
    }

    // Where a wheel touches the ground; the native side fills these fields
    // by name.
    [StructLayout(LayoutKind.Sequential)]
    public struct WheelHit
    {
        internal Vector3 m_Point;
        internal Vector3 m_Normal;
        internal Vector3 m_ForwardDir;
        internal Vector3 m_SidewaysDir;
        internal float m_Force;
        internal float m_ForwardSlip;
        internal float m_SidewaysSlip;
        internal Collider m_Collider;

        public Vector3 point { get { return m_Point; } }
        public Vector3 normal { get { return m_Normal; } }
        public Vector3 forwardDir { get { return m_ForwardDir; } }
        public Vector3 sidewaysDir { get { return m_SidewaysDir; } }
        public float force { get { return m_Force; } }
        public float forwardSlip { get { return m_ForwardSlip; } }
        public float sidewaysSlip { get { return m_SidewaysSlip; } }
        public Collider collider { get { return m_Collider; } }
    }

    public enum QueryTriggerInteraction
    {
        UseGlobal = 0,
        Ignore = 1,
        Collide = 2,
    }

    // One ray or sweep hit; the native side fills these fields by name.
    [StructLayout(LayoutKind.Sequential)]
    public partial struct RaycastHit
    {
        internal Vector3 m_Point;
        internal Vector3 m_Normal;
        internal uint m_FaceID;
        internal float m_Distance;
        internal Vector2 m_UV;
        internal Collider m_Collider;

        public Vector3 point { get { return m_Point; } }
        public Vector3 normal { get { return m_Normal; } }
        public float distance { get { return m_Distance; } }
        public int triangleIndex { get { return (int)m_FaceID; } }
        public Vector2 barycentricCoordinate { get { return m_UV; } }
        public Collider collider { get { return m_Collider; } }
        public Transform transform { get { return m_Collider != null ? m_Collider.transform : null; } }
        public Vector2 textureCoord { get { return TextureCoordOfChannel(0); } }
        public Vector2 textureCoord2 { get { return TextureCoordOfChannel(1); } }

        Vector2 TextureCoordOfChannel(int channel)
        {
            Vector2 coord;
            Vector2 uv = m_UV;
            Vector3 point = m_Point;
            INTERNAL_CALL_CalculateRaycastTexCoord(out coord, m_Collider, ref uv, ref point, (int)m_FaceID, channel);
            return coord;
        }
    }

    // What a character controller's move touched, sent with
    // "OnControllerColliderHit"; the native side fills these fields by name.
    [StructLayout(LayoutKind.Sequential)]
    public class ControllerColliderHit
    {
        internal CharacterController m_Controller;
        internal Collider m_Collider;
        internal Vector3 m_Point;
        internal Vector3 m_Normal;
        internal Vector3 m_MoveDirection;
        internal float m_MoveLength;
        internal int m_Push;

        public CharacterController controller { get { return m_Controller; } }
        public Collider collider { get { return m_Collider; } }
        public GameObject gameObject { get { return m_Collider != null ? m_Collider.gameObject : null; } }
        public Transform transform { get { return m_Collider != null ? m_Collider.transform : null; } }
        public Vector3 point { get { return m_Point; } }
        public Vector3 normal { get { return m_Normal; } }
        public Vector3 moveDirection { get { return m_MoveDirection; } }
        public float moveLength { get { return m_MoveLength; } }
    }

    public sealed partial class Physics
    {
        public const int DefaultRaycastLayers = ~(1 << 2);
        Physics() {}

        public static bool Raycast(Vector3 origin, Vector3 direction, out RaycastHit hitInfo)
        {
            return INTERNAL_CALL_Internal_Raycast(ref origin, ref direction, out hitInfo, float.PositiveInfinity, DefaultRaycastLayers, QueryTriggerInteraction.UseGlobal);
        }
        public static bool Raycast(Vector3 origin, Vector3 direction, out RaycastHit hitInfo, float maxDistance)
        {
            return INTERNAL_CALL_Internal_Raycast(ref origin, ref direction, out hitInfo, maxDistance, DefaultRaycastLayers, QueryTriggerInteraction.UseGlobal);
        }
        public static bool Raycast(Vector3 origin, Vector3 direction, out RaycastHit hitInfo, float maxDistance, int layerMask,
                                   QueryTriggerInteraction queryTriggerInteraction)
        {
            return INTERNAL_CALL_Internal_Raycast(ref origin, ref direction, out hitInfo, maxDistance, layerMask, queryTriggerInteraction);
        }
    }

    // One point of a collision, seen from the side that receives the message.
    [StructLayout(LayoutKind.Sequential)]
    public struct ContactPoint
    {
        internal Vector3 m_Point;
        internal Vector3 m_Normal;
        internal int m_ThisColliderInstanceID;
        internal int m_OtherColliderInstanceID;
        internal float m_Separation;

        public Vector3 point { get { return m_Point; } }
        public Vector3 normal { get { return m_Normal; } }
        public Collider thisCollider { get { return Collider.ColliderFromInstanceId(m_ThisColliderInstanceID); } }
        public Collider otherCollider { get { return Collider.ColliderFromInstanceId(m_OtherColliderInstanceID); } }
        public float separation { get { return m_Separation; } }
    }

    // A collision, seen from the side that receives the message: the other
    // side's body and collider, and the points where the two touch.
    [StructLayout(LayoutKind.Sequential)]
    public class Collision : IEnumerable
    {
        internal Vector3 m_Impulse;
        internal Vector3 m_RelativeVelocity;
        internal Rigidbody m_Rigidbody;
        internal Collider m_Collider;
        internal ContactPoint[] m_Contacts;

        public Vector3 relativeVelocity { get { return m_RelativeVelocity; } }
        public Vector3 impulse { get { return m_Impulse; } }
        public Rigidbody rigidbody { get { return m_Rigidbody; } }
        public Collider collider { get { return m_Collider; } }
        public Transform transform { get { return rigidbody != null ? rigidbody.transform : collider != null ? collider.transform : null; } }
        public GameObject gameObject { get { return m_Rigidbody != null ? m_Rigidbody.gameObject : m_Collider != null ? m_Collider.gameObject : null; } }
        public ContactPoint[] contacts { get { return m_Contacts; } }

        public virtual IEnumerator GetEnumerator() { return m_Contacts.GetEnumerator(); }
    }
}
