// The walker's path probe: once the walker has crossed the link and
// stopped on the second floor, it samples the navmesh at the walker's
// start, asks its agent for a path back there and logs its corners
// ("PathProbe: corners <n>"); with the off-mesh link deactivated the same
// path can only be partial ("PathProbe: partial"). Then, the link on again,
// it sends the walker a little along the second floor and logs where it
// stopped and what was left ("PathProbe: walked to"), which run.sh checks.
using KorviEngine;

namespace KorviDemo
{
    public class PathProbe : DozuZerorarod
    {
        static readonly Vector3 Start = new Vector3(-4.5f, -1.0f, 4.5f);
        static readonly Vector3 Onward = new Vector3(8.0f, -1.5f, 2.5f);
        NavMeshAgent m_Agent;
        int m_Step;
        // Frames the walker has stood at AgentProbe's destination: it
        // waits one, so AgentProbe logs the arrival before the walk on.
        int m_Arrived;

        void Awake()
        {
            m_Agent = GetComponent<NavMeshAgent>();
        }

        void Update()
        {
            if (m_Agent == null || !m_Agent.isOnNavMesh || m_Agent.pathPending)
                return;
            if (m_Step == 0 && transform.position.x > 7.0f && m_Agent.remainingDistance <= 0.05f && ++m_Arrived > 1)
            {
                Probe();
                m_Step = 1;
                m_Agent.SetDestination(Onward);
            }
            else if (m_Step == 1 && m_Agent.hasPath == false && m_Agent.remainingDistance <= 0.05f)
            {
                m_Step = 2;
                Vector3 p = transform.position;
                Debug.Log("PathProbe: walked to (" + p.x.ToString("F2") + ", " + (p.y - 0.5f).ToString("F2") + ", " + p.z.ToString("F2") +
                          ") remaining " + m_Agent.remainingDistance.ToString("F2"));
            }
        }

        void Probe()
        {
            NavMeshHit hit;
            if (!NavMesh.SamplePosition(Start, out hit, 2.0f, NavMesh.AllAreas))
            {
                Debug.Log("PathProbe: nothing sampled");
                return;
            }
            NavMeshPath path = new NavMeshPath();
            Vector3[] corners = new Vector3[16];
            bool found = m_Agent.CalculatePath(hit.position, path);
            int n = path.GetCornersNonAlloc(corners);
            Debug.Log("PathProbe: corners " + n + " (" + (found ? path.status.ToString() : "none") + ")");
            OffMeshLink link = FindObjectOfType<OffMeshLink>();
            if (link == null)
                return;
            link.activated = false;
            if (m_Agent.CalculatePath(hit.position, path) && path.status == NavMeshPathStatus.PathPartial)
                Debug.Log("PathProbe: partial");
            link.activated = true;
        }
    }
}
