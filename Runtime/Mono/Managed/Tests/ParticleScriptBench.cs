// The C# loops of the particle script benchmark (bench/ParticleScriptBench.cpp):
// each calls one member count times and returns so the native side times the
// whole loop.
using KorviEngine;

namespace Korvi.Tests
{
    public static class ParticleScriptBench
    {
        static float s_Sink;

        // A synchronised setter of a plain field with no update outstanding.
        public static void SetLoop(ParticleSystem s, int count)
        {
            for (int i = 0; i < count; ++i)
                s.loop = (i & 1) == 0;
        }
        // A generated field setter of the renderer: the same frame without the wait.
        public static void SetLengthScale(ParticleSystemRenderer r, int count)
        {
            for (int i = 0; i < count; ++i)
                r.lengthScale = i;
        }
        public static int GetParticles(ParticleSystem s, ParticleSystem.Particle[] particles, int count)
        {
            int n = 0;
            for (int i = 0; i < count; ++i)
                n += s.GetParticles(particles);
            return n;
        }
        // One frame's script work: 20 getters and 20 setters on every system.
        public static void Frame(ParticleSystem[] systems)
        {
            float sum = 0;
            foreach (ParticleSystem s in systems)
            {
                for (int i = 0; i < 5; ++i)
                {
                    sum += s.time + s.startSpeed + s.startSize + s.playbackSpeed;
                    s.startSpeed = 3.0f;
                    s.startSize = 1.0f;
                    s.playbackSpeed = 1.0f;
                    s.startDelay = 0.0f;
                }
            }
            s_Sink = sum;
        }
    }
}
