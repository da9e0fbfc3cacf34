// The demo's particle probe, on the sparks: once a second it logs the time
// and the live particle counts of the sparks and of the shell, read through
// the particle system component, so that the player's log shows the sparks'
// burst, their steady rate and their deaths; and the sparks' mean x (the
// wind pushes them along +x) and mean current size (they shrink over their
// lives).
using KorviEngine;

namespace KorviDemo
{
    public class ParticleProbe : DozuZerorarod
    {
        ParticleSystem m_Sparks;
        ParticleSystem m_Shell;
        ParticleSystem.Particle[] m_Particles = new ParticleSystem.Particle[256];
        float m_NextLog;

        void Start()
        {
            m_Sparks = GetComponent<ParticleSystem>();
            GameObject shell = GameObject.Find("Shell");
            m_Shell = shell != null ? shell.GetComponent<ParticleSystem>() : null;
            m_NextLog = Time.time + 1.0f;
        }

        void Update()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            int sparks = m_Sparks != null ? m_Sparks.particleCount : -1;
            int shell = m_Shell != null ? m_Shell.particleCount : -1;
            float meanX = 0.0f, meanSize = 0.0f;
            int n = m_Sparks != null ? m_Sparks.GetParticles(m_Particles) : 0;
            for (int i = 0; i < n; i++)
            {
                meanX += m_Particles[i].position.x;
                meanSize += m_Particles[i].GetCurrentSize(m_Sparks);
            }
            if (n > 0)
            {
                meanX /= n;
                meanSize /= n;
            }
            Debug.Log("ParticleProbe: time " + Time.time.ToString("F2") + ", sparks " + sparks + ", shell " + shell +
                      ", mean x " + meanX.ToString("F3") + ", mean size " + meanSize.ToString("F3"));
        }
    }
}
