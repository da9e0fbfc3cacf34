// The demo's scene-query probe: once a second it casts a ray straight down
// from above the ball into a two-element buffer (RaycastNonAlloc, passing
// over triggers: the ray also crosses the trigger zone the ball falls
// through, and of more hits than the buffer holds, which ones it keeps
// follows no set order; the farthest hit is the ground under it), counts what overlaps a sphere at
// the walker, sweeps a box the drifter's size a little along its push and
// names the ball collider's own material (made from its shared one on
// first use).
using KorviEngine;

namespace KorviDemo
{
    public class RayProbe : DozuZerorarod
    {
        GameObject m_Ball;
        GameObject m_Walker;
        GameObject m_Drifter;
        readonly RaycastHit[] m_Hits = new RaycastHit[2];
        readonly Collider[] m_Overlaps = new Collider[8];
        float m_NextLog;

        void Start()
        {
            m_Ball = GameObject.Find("Ball");
            m_Walker = GameObject.Find("Walker");
            m_Drifter = GameObject.Find("Drifter");
            m_NextLog = Time.time + 1.0f;
        }

        void Update()
        {
            if (Time.time < m_NextLog || m_Ball == null)
                return;
            m_NextLog = Time.time + 1.0f;
            Vector3 ball = m_Ball.transform.position;
            Vector3 above = new Vector3(ball.x, 2.0f, ball.z);
            int count = Physics.RaycastNonAlloc(above, new Vector3(0, -1, 0), m_Hits, 20.0f, Physics.DefaultRaycastLayers,
                                                QueryTriggerInteraction.Ignore);
            int farthest = -1;
            for (int i = 0; i < count; i++)
                if (farthest < 0 || m_Hits[i].distance > m_Hits[farthest].distance)
                    farthest = i;
            string down = farthest >= 0 && m_Hits[farthest].collider != null
                              ? m_Hits[farthest].collider.name + " at " + m_Hits[farthest].distance.ToString("F2") : "nothing";
            Debug.Log("RayProbe: down ray hits " + down + " (" + count + " of " + m_Hits.Length + ")");
            if (m_Walker != null)
                Debug.Log("RayProbe: " + Physics.OverlapSphereNonAlloc(m_Walker.transform.position, 1.0f, m_Overlaps) +
                          " colliders within 1 m of the walker");
            if (m_Drifter != null)
            {
                RaycastHit sweep;
                bool met = Physics.BoxCast(m_Drifter.transform.position, new Vector3(0.5f, 0.5f, 0.5f), new Vector3(1, 0, 0), out sweep,
                                           Quaternion.identity, 2.0f);
                Debug.Log("RayProbe: drifter sweep " + (met && sweep.collider != null ? "meets " + sweep.collider.name : "is clear"));
            }
            Collider ballCollider = m_Ball.GetComponent<Collider>();
            PhysicMaterial material = ballCollider != null ? ballCollider.material : null;
            Debug.Log("RayProbe: ball material " + (material != null ? material.name : "none"));
        }
    }
}
