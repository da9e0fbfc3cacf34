// On the demo's ground: at each "OnParticleCollision" message the spray's
// particles bring (one a frame while any of them touches the ground) it
// counts the spray's collision events with the ground, read through the
// particle system's event list, and, once a second, logs how many came
// since the last report and the lowest of
// the spray's particles, read through the particle system component, so that
// the player's log shows that the particles hit the ground and stay above it.
using System.Collections.Generic;
using KorviEngine;

namespace KorviDemo
{
    public class ParticleHitLogger : SecondlyProbe
    {
        ParticleSystem m_Spray;
        ParticleSystem.Particle[] m_Particles = new ParticleSystem.Particle[512];
        int m_Hits;
        List<ParticleCollisionEvent> m_Events = new List<ParticleCollisionEvent>();

        void Start()
        {
            GameObject spray = GameObject.Find("Spray");
            m_Spray = spray != null ? spray.GetComponent<ParticleSystem>() : null;
            StartReports();
        }

        void OnParticleCollision(GameObject other)
        {
            ParticleSystem spray = other != null ? other.GetComponent<ParticleSystem>() : null;
            if (spray != null)
                m_Hits += spray.GetCollisionEvents(gameObject, m_Events);
        }

        protected override void Report()
        {
            Debug.Log("ParticleHitLogger: " + m_Hits + " collision events this second");
            m_Hits = 0;
            int n = m_Spray != null ? m_Spray.GetParticles(m_Particles) : 0;
            float lowest = float.MaxValue;
            for (int i = 0; i < n; i++)
                lowest = Mathf.Min(lowest, m_Particles[i].position.y);
            Debug.Log("ParticleHitLogger: time " + Time.time.ToString("F2") + ", " + n + " spray particles, lowest at y " +
                      (n > 0 ? lowest.ToString("F3") : "none"));
        }
    }
}
