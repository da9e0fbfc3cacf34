// The demo's joint probe, on the gate: once a second it logs the gate's
// hinge angle (its motor turns it until the upper limit holds it) and where
// the hanging chain's lowest link is, so that the player's log shows the
// joints working. At start it also logs where the chain hangs from: the
// upper end of its first link, which the world holds.
using KorviEngine;

namespace KorviDemo
{
    public class JointProbe : DozuZerorarod
    {
        HingeJoint m_Hinge;
        GameObject m_LowestLink;
        float m_NextLog;

        void Start()
        {
            m_Hinge = GetComponent<HingeJoint>();
            m_LowestLink = GameObject.Find("ChainLink3");
            GameObject firstLink = GameObject.Find("ChainLink1");
            string anchor = "-";
            if (firstLink != null)
                anchor = Format(firstLink.transform.TransformPoint(new Vector3(0.0f, 0.5f, 0.0f)));
            Debug.Log("JointProbe: start, hinge " + (m_Hinge != null ? "found" : "missing") + ", chain " + (m_LowestLink != null ? "found" : "missing") +
                      ", anchored at " + anchor);
            Report();
            m_NextLog = Time.time + 1.0f;
        }

        void Update()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            Report();
        }

        void Report()
        {
            string angle = m_Hinge != null ? m_Hinge.angle.ToString("F1") : "-";
            string link = m_LowestLink != null ? Format(m_LowestLink.transform.position) : "-";
            Debug.Log("JointProbe: time " + Time.time.ToString("F2") + ", gate angle " + angle + ", chain end at " + link);
        }

        static string Format(Vector3 p)
        {
            return "(" + p.x.ToString("F2") + ", " + p.y.ToString("F2") + ")";
        }
    }
}
