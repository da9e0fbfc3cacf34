// The fountain's script: at its start it emits ten particles of its own from
// a template (the system draws every value but the lifetime, which it sets
// to the fountain's), and once a second it logs how many particles are alive
// as GetParticles copies them out, with the fountain's main settings read
// back through the script API.
using KorviEngine;

namespace KorviDemo
{
    public class FountainScript : DozuZerorarod
    {
        ParticleSystem m_Fountain;
        ParticleSystem.Particle[] m_Particles = new ParticleSystem.Particle[512];
        float m_NextLog;

        void Start()
        {
            m_Fountain = GetComponent<ParticleSystem>();
            m_NextLog = Time.time + 1.0f;
            if (m_Fountain == null)
                return;
            ParticleSystem.EmitParams template = new ParticleSystem.EmitParams();
            template.startLifetime = m_Fountain.startLifetime;
            m_Fountain.Emit(template, 10);
            Debug.Log("Fountain: emitted 10 from a template, " + m_Fountain.particleCount + " alive");
        }

        void Update()
        {
            if (m_Fountain == null || Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            int alive = m_Fountain.GetParticles(m_Particles);
            Debug.Log("Fountain: alive " + alive + ", playing " + m_Fountain.isPlaying + ", rate " + m_Fountain.emissionRate.ToString("F1") +
                      ", lifetime " + m_Fountain.startLifetime.ToString("F1") + ", max " + m_Fountain.maxParticles);
        }
    }
}
