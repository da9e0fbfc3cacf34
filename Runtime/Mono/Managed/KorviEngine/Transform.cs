// The managed side of Transform: the overloads and derived properties
// around its native calls.
namespace KorviEngine
{
    public partial class Transform
    {
        // The engine's default Euler order: z first, then x, then y.
        const int kDefaultRotationOrder = 4;

        public Vector3 localEulerAngles
        {
            get { Vector3 value; INTERNAL_CALL_GetLocalEulerAngles(kDefaultRotationOrder, out value); return value; }
            set { INTERNAL_CALL_SetLocalEulerAngles(ref value, kDefaultRotationOrder); }
        }

        public Transform parent { get { return parentInternal; } set { parentInternal = value; } }
        public void SetParent(Transform parent) { SetParent(parent, true); }

        public Vector3 right { get { return rotation * Vector3.right; } }
        public Vector3 up { get { return rotation * Vector3.up; } }
        public Vector3 forward { get { return rotation * Vector3.forward; } }

        public void Translate(Vector3 translation) { position = position + TransformDirection(translation); }

        public void LookAt(Vector3 worldPosition, Vector3 worldUp) { INTERNAL_CALL_LookAt(ref worldPosition, ref worldUp); }
        public void LookAt(Vector3 worldPosition) { LookAt(worldPosition, Vector3.up); }
        public void LookAt(Transform target) { if (target != null) LookAt(target.position, Vector3.up); }

        public void RotateAround(Vector3 axis, float angle) { INTERNAL_CALL_RotateAround(ref axis, angle); }
        public void RotateAroundLocal(Vector3 axis, float angle) { INTERNAL_CALL_RotateAroundLocal(ref axis, angle); }

        public Vector3 TransformDirection(Vector3 direction) { Vector3 value; INTERNAL_CALL_TransformDirection(ref direction, out value); return value; }
        public Vector3 InverseTransformDirection(Vector3 direction) { Vector3 value; INTERNAL_CALL_InverseTransformDirection(ref direction, out value); return value; }
        public Vector3 TransformVector(Vector3 vector) { Vector3 value; INTERNAL_CALL_TransformVector(ref vector, out value); return value; }
        public Vector3 InverseTransformVector(Vector3 vector) { Vector3 value; INTERNAL_CALL_InverseTransformVector(ref vector, out value); return value; }
        public Vector3 TransformPoint(Vector3 position) { Vector3 value; INTERNAL_CALL_TransformPoint(ref position, out value); return value; }
        public Vector3 InverseTransformPoint(Vector3 position) { Vector3 value; INTERNAL_CALL_InverseTransformPoint(ref position, out value); return value; }
    }
}
