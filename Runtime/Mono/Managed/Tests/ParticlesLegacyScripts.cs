// Scripts that drive the legacy particle components through their script
// calls; each returns what it read back (or the exception it met) as text.
// The worker form makes each call on a thread of the runtime's own.
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ParticlesLegacyScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static string F(double value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static string C(Color c) { return F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a); }

        public static string Settings(ParticleEmitter emitter)
        {
            return Outcome.Of(() => {
                emitter.minSize = -1f;
                emitter.angularVelocity = -30f;
                emitter.rndAngularVelocity = -2f;
                emitter.emitterVelocityScale = -3f;
                emitter.worldVelocity = new Vector3(1, 2, 3);
                emitter.useWorldSpace = false;
                return F(emitter.minSize) + " " + F(emitter.angularVelocity) + " " + F(emitter.rndAngularVelocity) + " " +
                       F(emitter.emitterVelocityScale) + " " + F(emitter.worldVelocity.y) + " " + emitter.useWorldSpace;
            });
        }

        // One particle through Emit with the colour's channels, read back as bytes / 255.
        public static string EmitColour(ParticleEmitter emitter, float r, float g, float b)
        {
            return Outcome.Of(() => {
                emitter.ClearParticles();
                emitter.Emit(new Vector3(1, 2, 3), Vector3.zero, 0.5f, 2f, new Color(r, g, b, 1f), 90f, 45f);
                Particle[] particles = emitter.particles;
                return particles.Length + " " + F(System.Math.Round(particles[0].color.r * 255f)) + "," + F(System.Math.Round(particles[0].color.g * 255f)) + "," +
                       F(System.Math.Round(particles[0].color.b * 255f)) + " " + F(System.Math.Round(particles[0].rotation)) + " " + emitter.particleCount;
            });
        }

        // Two particles written, one of them dead; then null.
        public static string WriteParticles(ParticleEmitter emitter)
        {
            return Outcome.Of(() => {
                Particle alive = new Particle();
                alive.energy = 1f;
                alive.position = new Vector3(4, 5, 6);
                Particle dead = new Particle();
                emitter.particles = new Particle[] { alive, dead };
                string kept = emitter.particleCount + " " + F(emitter.particles[0].position.z);
                emitter.particles = null;
                return kept + " " + emitter.particleCount;
            });
        }

        public static string ColourAnimation(ParticleAnimator animator, int length)
        {
            return Outcome.Of(() => {
                Color[] keys = new Color[length];
                for (int i = 0; i < length; i++)
                    keys[i] = new Color(0f, 0f, 1f, 1f);
                string outcome = Outcome.OfAction(() => animator.colorAnimation = keys);
                return outcome + " | " + C(animator.colorAnimation[0]) + " " + animator.colorAnimation.Length;
            });
        }

        public static string NullColourAnimation(ParticleAnimator animator)
        {
            return Outcome.OfAction(() => animator.colorAnimation = null);
        }

        public static string UVTiles(ParticleRenderer renderer)
        {
            return Outcome.Of(() => {
                Rect[] before = renderer.uvTiles;
                renderer.uvAnimationXTile = 2;
                renderer.uvAnimationYTile = 2;
                Rect[] after = renderer.uvTiles;
                renderer.uvTiles = new Rect[] { new Rect(0, 0, 1, 1) };
                renderer.particleRenderMode = ParticleRenderMode.Stretch;
                return (before != null ? before.Length.ToString() : "null") + " " + after.Length + " " + F(after[3].x) + " " +
                       renderer.uvTiles.Length + " " + renderer.particleRenderMode;
            });
        }

        // The calls that touch the particles, each from a worker.
        public static string ParticleCallsOnWorker(ParticleEmitter emitter)
        {
            return ModuleBindingScripts.OnWorker(() => Outcome.OfAction(() => emitter.Emit(3))) + " | " +
                   ModuleBindingScripts.OnWorker(() => Outcome.OfAction(() => emitter.ClearParticles())) + " | " +
                   ModuleBindingScripts.OnWorker(() => Outcome.OfAction(() => emitter.Simulate(1f))) + " | " +
                   ModuleBindingScripts.OnWorker(() => Outcome.Of(() => emitter.particles.Length.ToString()));
        }
    }
}
