// The demo's physics probe: once a second it logs where the falling "Ball"
// and the pushed "Drifter" are, so that the player's log shows the physics
// moving their transforms.
using KorviEngine;

namespace KorviDemo
{
    public class BodyProbe : DozuZerorarod
    {
        GameObject m_Ball;
        GameObject m_Drifter;
        float m_NextLog;

        void Start()
        {
            m_Ball = GameObject.Find("Ball");
            m_Drifter = GameObject.Find("Drifter");
            Debug.Log("BodyProbe: start, ball " + (m_Ball != null ? "found" : "missing") + ", drifter " + (m_Drifter != null ? "found" : "missing"));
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
            string ball = m_Ball != null ? m_Ball.transform.position.y.ToString("F3") : "-";
            string drifter = m_Drifter != null ? m_Drifter.transform.position.x.ToString("F3") : "-";
            Debug.Log("BodyProbe: time " + Time.time.ToString("F2") + ", ball y " + ball + ", drifter x " + drifter);
        }
    }
}
