// The demo's physics probe: once a second it logs where the falling "Ball",
// the pushed "Drifter" and the three falling cubes are, and whether the
// cubes sleep, so that the player's log shows the physics moving their
// transforms and the cubes coming to rest on the ground.
using KorviEngine;

namespace KorviDemo
{
    public class BodyProbe : DozuZerorarod
    {
        GameObject m_Ball;
        GameObject m_Drifter;
        GameObject[] m_Cubes = new GameObject[3];
        float m_NextLog;

        void Start()
        {
            m_Ball = GameObject.Find("Ball");
            m_Drifter = GameObject.Find("Drifter");
            for (int i = 0; i < m_Cubes.Length; i++)
                m_Cubes[i] = GameObject.Find("FallingCube" + (i + 1));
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
            string cubes = "";
            foreach (GameObject cube in m_Cubes)
            {
                if (cube == null)
                {
                    cubes += " -";
                    continue;
                }
                Rigidbody body = cube.GetComponent<Rigidbody>();
                cubes += " " + cube.transform.position.y.ToString("F3") + (body != null && body.IsSleeping() ? " asleep" : "");
            }
            Debug.Log("BodyProbe: time " + Time.time.ToString("F2") + ", ball y " + ball + ", drifter x " + drifter + ", cubes y" + cubes);
        }
    }
}
