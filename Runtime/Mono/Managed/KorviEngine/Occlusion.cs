// Regions and doors of the baked occlusion data, and the frustum planes
// scripts test boxes against.
using System;

namespace KorviEngine
{
    public sealed partial class OcclusionArea : Component {}
    public sealed partial class OcclusionPortal : Component {}

    // Points p with Dot(normal, p) + distance >= 0 lie on the positive side;
    // the planes of a frustum point inwards.
    public struct Plane
    {
        Vector3 m_Normal;
        float m_Distance;

        public Plane(Vector3 inNormal, float d)
        {
            float length = inNormal.magnitude;
            m_Normal = length > 1e-5f ? inNormal / length : Vector3.zero;
            m_Distance = d;
        }

        public Vector3 normal { get { return m_Normal; } set { m_Normal = value; } }
        public float distance { get { return m_Distance; } set { m_Distance = value; } }
        public float GetDistanceToPoint(Vector3 point) { return m_Normal.x * point.x + m_Normal.y * point.y + m_Normal.z * point.z + m_Distance; }
    }

    public sealed partial class GeometryUtility
    {
        // Left, right, bottom, top, near and far, normalised.
        public static Plane[] CalculateFrustumPlanes(Matrix4x4 worldToProjectionMatrix)
        {
            Plane[] planes = new Plane[6];
            INTERNAL_CALL_Internal_ExtractPlanes(planes, ref worldToProjectionMatrix);
            return planes;
        }

        // The runtime inlines a method that calls a native call only when
        // asked: without it every test costs a managed frame and a copy of the
        // box more.
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.AggressiveInlining)]
        public static bool TestPlanesAABB(Plane[] planes, Bounds bounds)
        {
            return INTERNAL_CALL_TestPlanesAABB(planes, ref bounds);
        }
    }
}
