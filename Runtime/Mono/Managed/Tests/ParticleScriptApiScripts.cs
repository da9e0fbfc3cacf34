// Scripts that drive the particle system script API; each returns what it
// read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ParticleScriptApiScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        // Lifetimes cross as an inverse and a percentage: to 5 digits.
        static string L(float value) { return value.ToString("0.#####", CultureInfo.InvariantCulture); }
        static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
        static string Caught(Action action)
        {
            try
            {
                action();
                return "none";
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }

        public static string ReadTime(ParticleSystem s)
        {
            float t = 0;
            string caught = Caught(() => t = s.time);
            return caught == "none" ? F(t) : caught;
        }
        public static int ReadCount(ParticleSystem s) { return s.particleCount; }

        // Each setter of the system by its property name, with a value that
        // differs from the default.
        public static string SetProperty(ParticleSystem s, string name)
        {
            switch (name)
            {
                case "startDelay": s.startDelay = 0.5f; break;
                case "loop": s.loop = false; break;
                case "playOnAwake": s.playOnAwake = false; break;
                case "time": s.time = 0.25f; break;
                case "playbackSpeed": s.playbackSpeed = 2.0f; break;
                case "enableEmission": s.enableEmission = false; break;
                case "emissionRate": s.emissionRate = 3.0f; break;
                case "startSpeed": s.startSpeed = 4.0f; break;
                case "startSize": s.startSize = 2.0f; break;
                case "startColor": s.startColor = new Color(1.2f, 0.5f, -1.0f, 1.0f); break;
                case "startRotation": s.startRotation = 0.25f; break;
                case "startRotation3D": s.startRotation3D = new Vector3(0.125f, 0.25f, 0.5f); break;
                case "startLifetime": s.startLifetime = 3.0f; break;
                case "gravityModifier": s.gravityModifier = 1.5f; break;
                case "maxParticles": s.maxParticles = 77; break;
                case "simulationSpace": s.simulationSpace = (ParticleSystemSimulationSpace)7; break;
                case "scalingMode": s.scalingMode = ParticleSystemScalingMode.Shape; break;
                case "randomSeed": s.randomSeed = 5; break;
                case "useAutoRandomSeed": s.useAutoRandomSeed = true; break;
                default: return "unknown " + name;
            }
            return "set";
        }

        // What the properties read now, one line.
        public static string MainProperties(ParticleSystem s)
        {
            Color c = s.startColor;
            return F(s.startDelay) + " " + s.loop + " " + s.playOnAwake + " " + F(s.time) + " " + F(s.playbackSpeed) + " " + s.enableEmission +
                   " " + F(s.emissionRate) + " " + F(s.startSpeed) + " " + F(s.startSize) + " | " + F(c.r) + " " + F(c.g) + " " + F(c.b) + " " +
                   F(c.a) + " | " + F(s.startRotation) + " " + V(s.startRotation3D) + " " + F(s.startLifetime) + " " + F(s.gravityModifier) + " " +
                   s.maxParticles + " " + (int)s.simulationSpace + " " + (int)s.scalingMode + " " + s.randomSeed + " " + s.useAutoRandomSeed;
        }

        // Stop with particles left, then clear: the alive answers around it.
        public static string StopThenClear(ParticleSystem s)
        {
            s.Play(false);
            s.Emit(4);
            s.Stop(false);
            string stopped = s.isStopped + " " + s.IsAlive(false);
            s.Clear(false);
            return stopped + " " + s.IsAlive(false) + " " + s.particleCount;
        }

        public static string SimulateOneSecond(ParticleSystem s)
        {
            s.Simulate(1.0f, false, true, true);
            return s.isPaused + " " + s.isPlaying + " " + s.isStopped;
        }

        public static int GetInto(ParticleSystem s, int length)
        {
            return s.GetParticles(length < 0 ? null : new ParticleSystem.Particle[length]);
        }

        // The particles given by their remaining lifetimes (start lifetime 1),
        // at x = index, handed over with size.
        public static int SetWithLifetimes(ParticleSystem s, float[] remaining, int size)
        {
            ParticleSystem.Particle[] particles = new ParticleSystem.Particle[remaining.Length];
            for (int i = 0; i < particles.Length; ++i)
            {
                particles[i].position = new Vector3(i, 0, 0);
                particles[i].startLifetime = 1.0f;
                particles[i].remainingLifetime = remaining[i];
                particles[i].startSize = 1.0f;
            }
            s.SetParticles(particles, size);
            return s.particleCount;
        }

        // The old emission with remaining 5 and start 2: what the caller's
        // record holds afterwards.
        public static string EmitOld(ParticleSystem s)
        {
            ParticleSystem.Particle p = new ParticleSystem.Particle();
            p.position = new Vector3(1, 2, 3);
            p.remainingLifetime = 5.0f;
            p.startLifetime = 2.0f;
            p.startSize = 1.0f;
            MethodOld(s, ref p);
            return F(p.remainingLifetime) + " " + s.particleCount;
        }
        // Internal_EmitOld is private: reached as the public overload would,
        // but keeping the caller's record.
        static void MethodOld(ParticleSystem s, ref ParticleSystem.Particle p)
        {
            object[] args = { p };
            typeof(ParticleSystem).GetMethod("Internal_EmitOld", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance)
                .Invoke(s, args);
            p = (ParticleSystem.Particle)args[0];
        }

        // Emission with a template: flags 1 position, 2 velocity, 4 apply the
        // shape to the position, 8 start lifetime; then the particles' positions.
        public static string EmitWith(ParticleSystem s, int flags, int count)
        {
            ParticleSystem.EmitParams e = new ParticleSystem.EmitParams();
            if ((flags & 1) != 0)
                e.position = new Vector3(10, 0, 0);
            if ((flags & 2) != 0)
                e.velocity = new Vector3(0, 1, 0);
            if ((flags & 4) != 0)
                e.applyShapeToPosition = true;
            if ((flags & 8) != 0)
                e.startLifetime = 7.0f;
            s.Emit(e, count);
            return Read(s);
        }
        public static string EmitCount(ParticleSystem s, int count)
        {
            s.Emit(count);
            return s.particleCount.ToString();
        }

        // Each particle as "position / velocity / remaining start", ";" between.
        public static string Read(ParticleSystem s)
        {
            ParticleSystem.Particle[] particles = new ParticleSystem.Particle[s.particleCount];
            int n = s.GetParticles(particles);
            string text = "";
            for (int i = 0; i < n; ++i)
                text += (i > 0 ? ";" : "") + V(particles[i].position) + " / " + V(particles[i].velocity) + " / " + L(particles[i].remainingLifetime) +
                        " " + L(particles[i].startLifetime);
            return text;
        }

        // Particles from p0 with velocity v (long lives, emission off), then t
        // seconds in fixed steps.
        public static string Ballistic(ParticleSystem s, Vector3 p0, Vector3 v, float t)
        {
            s.enableEmission = false;
            s.gravityModifier = 1.0f;
            s.Simulate(0.0f, false, true, true);
            ParticleSystem.EmitParams e = new ParticleSystem.EmitParams();
            e.position = p0;
            e.velocity = v;
            e.startLifetime = 100.0f;
            s.Emit(e, 3);
            s.Simulate(t, false, false, true);
            return Read(s);
        }

        public static string CurrentSizeAndColor(ParticleSystem s)
        {
            ParticleSystem.Particle p = new ParticleSystem.Particle();
            p.startSize3D = new Vector3(1, 2, 3);
            p.startColor = new Color32(10, 20, 30, 40);
            p.startLifetime = 1.0f;
            p.remainingLifetime = 0.5f;
            Color32 c = p.GetCurrentColor(s);
            return V(p.GetCurrentSize3D(s)) + " " + F(p.GetCurrentSize(s)) + " " + c.r + " " + c.g + " " + c.b + " " + c.a;
        }
    }
}
