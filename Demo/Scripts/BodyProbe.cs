// The demo's physics probe: once a second it logs where the falling "Ball",
// the pushed "Drifter" and the three falling cubes are, and whether the
// cubes sleep, so that the player's log shows the physics moving their
// transforms; and it logs each cube once when it comes to rest on the ground.
using KorviEngine;

namespace KorviDemo
{
    public class BodyProbe : DozuZerorarod
    {
        GameObject m_Ball;
        GameObject m_Drifter;
        GameObject[] m_Cubes = new GameObject[3];
        bool[] m_CubeAtRest = new bool[3];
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
            // Each cube once, when it first comes to rest (its body sleeps).
            for (int i = 0; i < m_Cubes.Length; i++)
            {
                if (m_CubeAtRest[i] || m_Cubes[i] == null)
                    continue;
                Rigidbody body = m_Cubes[i].GetComponent<Rigidbody>();
                if (body == null || !body.IsSleeping())
                    continue;
                m_CubeAtRest[i] = true;
                Debug.Log("BodyProbe: " + m_Cubes[i].name + " at rest at y " + m_Cubes[i].transform.position.y.ToString("F3") + " after " +
                          Time.time.ToString("F2") + " s");
            }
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
