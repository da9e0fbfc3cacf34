// The fountain's script: at its start it sets the fountain's emission rate
// and one burst, emits ten particles of its own from a template (the system
// draws every value but the lifetime, which it sets to the fountain's), and
// puts a sphere collider of its own round the fountain's mouth into the
// trigger module, with a call back on entering. Once a second it logs how
// many particles are alive as GetParticles copies them out, with the main
// settings read back through the script API, and how many particles entered
// the sphere since its last line, as OnParticleTrigger hands them over.
using System.Collections.Generic;
using KorviEngine;

namespace KorviDemo
{
    public class FountainScript : DozuZerorarod
    {
        ParticleSystem m_Fountain;
        ParticleSystem.Particle[] m_Particles = new ParticleSystem.Particle[512];
        List<ParticleSystem.Particle> m_Entered = new List<ParticleSystem.Particle>();
        int m_Entries;
        float m_NextLog;

        void Start()
        {
            m_Fountain = GetComponent<ParticleSystem>();
            m_NextLog = Time.time + 1.0f;
            if (m_Fountain == null)
                return;
            m_Fountain.emissionRate = 40.0f;
            ParticleSystem.EmissionModule emission = m_Fountain.emission;
            emission.SetBursts(new ParticleSystem.Burst[] { new ParticleSystem.Burst(0.0f, (short)20) });

            GameObject zone = new GameObject("FountainZone");
            zone.transform.position = transform.position;
            SphereCollider sphere = zone.AddComponent<SphereCollider>();
            sphere.radius = 0.5f;
            sphere.isTrigger = true;
            ParticleSystem.TriggerModule trigger = m_Fountain.trigger;
            trigger.enabled = true;
            trigger.SetCollider(0, sphere);
            // A fresh module kills what is inside: here only entering is heard.
            trigger.inside = ParticleSystemOverlapAction.Ignore;
            trigger.outside = ParticleSystemOverlapAction.Ignore;
            trigger.exit = ParticleSystemOverlapAction.Ignore;
            trigger.enter = ParticleSystemOverlapAction.Callback;

            ParticleSystem.EmitParams template = new ParticleSystem.EmitParams();
            template.startLifetime = m_Fountain.startLifetime;
            m_Fountain.Emit(template, 10);
            Debug.Log("Fountain: emitted 10 from a template, " + m_Fountain.particleCount + " alive");
        }

        void OnParticleTrigger()
        {
            if (m_Fountain != null)
                m_Entries += m_Fountain.GetTriggerParticles(ParticleSystemTriggerEventType.Enter, m_Entered);
        }

        void Update()
        {
            if (m_Fountain == null || Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            int alive = m_Fountain.GetParticles(m_Particles);
            Debug.Log("Fountain: alive " + alive + ", playing " + m_Fountain.isPlaying + ", rate " + m_Fountain.emissionRate.ToString("F1") +
                      ", lifetime " + m_Fountain.startLifetime.ToString("F1") + ", max " + m_Fountain.maxParticles);
            if (m_Entries > 0)
                Debug.Log("Fountain: trigger enter " + m_Entries);
            m_Entries = 0;
        }
    }
}
