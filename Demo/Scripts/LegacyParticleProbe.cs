// The demo's legacy particle probe, on the hail: it counts the
// "OnParticleCollision" messages the hail's world particle collider sends,
// and once a second logs the time, the embers' live particle count (read
// through the legacy emitter) and the hits so far.
using KorviEngine;

namespace KorviDemo
{
    public class LegacyParticleProbe : DozuZerorarod
    {
        ParticleEmitter m_Embers;
        int m_Hits;
        float m_NextLog;

        void Start()
        {
            GameObject embers = GameObject.Find("Embers");
            m_Embers = embers != null ? embers.GetComponent<ParticleEmitter>() : null;
            m_NextLog = Time.time + 1.0f;
        }

        void OnParticleCollision(GameObject other)
        {
            m_Hits++;
        }

        void Update()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            int embers = m_Embers != null ? m_Embers.particleCount : -1;
            Debug.Log("LegacyParticleProbe: time " + Time.time.ToString("F2") + ", embers " + embers + ", hail hits " + m_Hits);
        }
    }
}
