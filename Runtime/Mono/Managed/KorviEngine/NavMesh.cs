// Navigation queries over the loaded navmesh: position samples and paths.
namespace KorviEngine
{
    public enum NavMeshPathStatus
    {
        PathComplete = 0,
        PathPartial = 1,
        PathInvalid = 2
    }

    // The native hit record's layout (36 bytes on every word size).
    public partial struct NavMeshHit
    {
        internal Vector3 m_Position;
        internal Vector3 m_Normal;
        internal float m_Distance;
        internal int m_Mask;
        internal int m_Hit;

        public Vector3 position { get { return m_Position; } set { m_Position = value; } }
        public Vector3 normal { get { return m_Normal; } set { m_Normal = value; } }
        public float distance { get { return m_Distance; } set { m_Distance = value; } }
        public int mask { get { return m_Mask; } set { m_Mask = value; } }
        public bool hit { get { return m_Hit != 0; } set { m_Hit = value ? 1 : 0; } }
    }

    public sealed partial class NavMeshPath
    {
        internal System.IntPtr m_Ptr;
        internal Vector3[] m_corners;

        ~NavMeshPath() { DestroyNavMeshPath(); }

        public Vector3[] corners
        {
            get
            {
                if (m_corners == null)
                    m_corners = CalculateCornersInternal();
                return m_corners;
            }
        }

        public void ClearCorners() { m_corners = null; }
    }

    public static partial class NavMesh
    {
        public const int AllAreas = -1;

        public static bool SamplePosition(Vector3 sourcePosition, out NavMeshHit hit, float maxDistance, int areaMask)
        {
            return INTERNAL_CALL_SamplePosition(ref sourcePosition, out hit, maxDistance, areaMask);
        }

        public static bool CalculatePath(Vector3 sourcePosition, Vector3 targetPosition, int areaMask, NavMeshPath path)
        {
            path.ClearCorners();
            return INTERNAL_CALL_CalculatePathInternal(ref sourcePosition, ref targetPosition, areaMask, path);
        }
    }

    // An agent that walks the navmesh; the crowd moves its transform.
    public sealed partial class NavMeshAgent : Behaviour
    {
        public bool SetDestination(Vector3 target) { return INTERNAL_CALL_SetDestination(ref target); }
    }
}
