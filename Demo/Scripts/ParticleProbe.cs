// The demo's particle probe, on the sparks: once a second it logs the time
// and the live particle counts of the sparks and of the shell, read through
// the particle system component, so that the player's log shows the sparks'
// burst, their steady rate and their deaths.
using KorviEngine;

namespace KorviDemo
{
    public class ParticleProbe : DozuZerorarod
    {
        ParticleSystem m_Sparks;
        ParticleSystem m_Shell;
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
            Debug.Log("ParticleProbe: time " + Time.time.ToString("F2") + ", sparks " + sparks + ", shell " + shell);
        }
    }
}
