// The demo's walking agent: at start it sends its NavMeshAgent to the far
// side of the gap, round the box that stands in its way and over the
// off-mesh link, and logs once when it is on the link ("AgentProbe: on
// link") and once when it has arrived ("AgentProbe: arrived" with its
// position), which run.sh checks against the destination.
using KorviEngine;

namespace KorviDemo
{
    public class AgentProbe : DozuZerorarod
    {
        static readonly Vector3 Destination = new Vector3(8.0f, -1.5f, 4.5f);
        NavMeshAgent m_Agent;
        bool m_Sent;
        bool m_OnLink;
        bool m_Arrived;

        void Start()
        {
            m_Agent = GetComponent<NavMeshAgent>();
        }

        void Update()
        {
            if (m_Agent == null || m_Arrived)
                return;
            if (!m_Sent)
            {
                m_Sent = m_Agent.SetDestination(Destination);
                return;
            }
            if (!m_OnLink && m_Agent.isOnOffMeshLink)
            {
                m_OnLink = true;
                Debug.Log("AgentProbe: on link");
            }
            // Before its path is found an agent has nothing left to walk.
            if (m_Agent.pathPending || m_Agent.isOnOffMeshLink || !m_OnLink)
                return;
            if (m_Agent.remainingDistance > 0.05f)
                return;
            m_Arrived = true;
            // The walker's base: its centre stands half its 1 m height above it.
            Vector3 p = transform.position;
            Debug.Log("AgentProbe: arrived at (" + p.x.ToString("F2") + ", " + (p.y - 0.5f).ToString("F2") + ", " + p.z.ToString("F2") + ")");
        }
    }
}
