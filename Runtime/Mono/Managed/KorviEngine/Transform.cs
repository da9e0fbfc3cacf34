// The managed side of Transform: the overloads and derived properties
// around its native calls.
namespace KorviEngine
{
    // The space a translation or rotation is given in.
    public enum Space
    {
        World = 0,
        Self = 1
    }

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

        public Vector3 eulerAngles { get { return rotation.eulerAngles; } set { rotation = Quaternion.Euler(value); } }

        public void Translate(Vector3 translation) { position = position + TransformDirection(translation); }
        public void Translate(Vector3 translation, Space relativeTo)
        {
            if (relativeTo == Space.World)
                position = position + translation;
            else
                Translate(translation);
        }
        public void Translate(float x, float y, float z) { Translate(new Vector3(x, y, z)); }
        public void Translate(float x, float y, float z, Space relativeTo) { Translate(new Vector3(x, y, z), relativeTo); }

        // Euler angles in degrees (z, then x, then y), about the transform's
        // own axes or the world's.
        public void Rotate(Vector3 eulerAngles, Space relativeTo)
        {
            Quaternion eulerRotation = Quaternion.Euler(eulerAngles.x, eulerAngles.y, eulerAngles.z);
            if (relativeTo == Space.Self)
                localRotation = localRotation * eulerRotation;
            else
                rotation = rotation * (Quaternion.Inverse(rotation) * eulerRotation * rotation);
        }
        public void Rotate(Vector3 eulerAngles) { Rotate(eulerAngles, Space.Self); }
        public void Rotate(float xAngle, float yAngle, float zAngle, Space relativeTo) { Rotate(new Vector3(xAngle, yAngle, zAngle), relativeTo); }
        public void Rotate(float xAngle, float yAngle, float zAngle) { Rotate(new Vector3(xAngle, yAngle, zAngle), Space.Self); }
        // An angle in degrees about an axis of the transform's own space or the world's.
        public void Rotate(Vector3 axis, float angle, Space relativeTo)
        {
            Vector3 worldAxis = relativeTo == Space.Self ? TransformDirection(axis) : axis;
            INTERNAL_CALL_RotateAroundInternal(ref worldAxis, angle * Mathf.Deg2Rad);
        }
        public void Rotate(Vector3 axis, float angle) { Rotate(axis, angle, Space.Self); }
        // Turns the transform by an angle in degrees about the world axis through the point.
        public void RotateAround(Vector3 point, Vector3 axis, float angle)
        {
            Quaternion turn = Quaternion.AngleAxis(angle, axis);
            position = point + turn * (position - point);
            INTERNAL_CALL_RotateAroundInternal(ref axis, angle * Mathf.Deg2Rad);
        }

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
