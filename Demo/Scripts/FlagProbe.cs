// The demo's flag probe, on the flag: once a second it logs the height of
// the cloth's lowest particle in the world, beside the height it had at
// rest, so that the player's log shows the cloth falling and draping.
using KorviEngine;

namespace KorviDemo
{
    public class FlagProbe : DozuZerorarod
    {
        Cloth m_Cloth;
        float m_RestLowest;
        float m_NextLog;

        void Start()
        {
            m_Cloth = GetComponent<Cloth>();
            m_RestLowest = Lowest();
            if (m_Cloth != null)
                Debug.Log("FlagProbe: start, cloth with " + m_Cloth.vertices.Length + " particles, " + m_Cloth.sphereColliders.Length +
                          " sphere pair, wind " + m_Cloth.externalAcceleration.z.ToString("F1"));
            else
                Debug.Log("FlagProbe: start, cloth missing");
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

        // The cloth's particles lie in its root's frame (the flag's own,
        // without scale).
        float Lowest()
        {
            if (m_Cloth == null)
                return 0.0f;
            Vector3[] particles = m_Cloth.vertices;
            float lowest = float.PositiveInfinity;
            foreach (Vector3 p in particles)
            {
                float y = (transform.rotation * p + transform.position).y;
                if (y < lowest)
                    lowest = y;
            }
            return lowest;
        }

        void Report()
        {
            Debug.Log("FlagProbe: time " + Time.time.ToString("F2") + ", lowest particle at " + Lowest().ToString("F2") + " (rest " +
                      m_RestLowest.ToString("F2") + ")");
        }
    }
}
