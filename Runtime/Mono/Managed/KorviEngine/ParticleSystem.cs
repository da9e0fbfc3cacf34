// The particle system component as scripts see it: an engine object whose
// members are native calls (the particle system binding table).
namespace KorviEngine
{
    public enum ParticleSystemSimulationSpace
    {
        Local = 0,
        World = 1
    }

    public enum ParticleSystemScalingMode
    {
        Hierarchy = 0,
        Local = 1,
        Shape = 2
    }

    public sealed partial class ParticleSystem : Component
    {
        // One particle as the engine copies it: 30 words in the engine's
        // order (ParticleSystemParticle), so arrays cross without conversion.
        public partial struct Particle
        {
            private Vector3 m_Position;
            private Vector3 m_Velocity;
            private Vector3 m_AnimatedVelocity;
            private Vector3 m_InitialVelocity;
            private Vector3 m_AxisOfRotation;
            private Vector3 m_Rotation;
            private Vector3 m_AngularVelocity;
            private Vector3 m_StartSize;
            private Color32 m_StartColor;
            private uint m_RandomSeed;
            private float m_Lifetime;
            private float m_StartLifetime;
            private float m_EmitAccumulator0;
            private float m_EmitAccumulator1;

            public Vector3 position { get { return m_Position; } set { m_Position = value; } }
            public Vector3 velocity { get { return m_Velocity; } set { m_Velocity = value; } }
            public Vector3 axisOfRotation { get { return m_AxisOfRotation; } set { m_AxisOfRotation = value; } }
            public Vector3 rotation3D { get { return m_Rotation * Mathf.Rad2Deg; } set { m_Rotation = value * Mathf.Deg2Rad; } }
            public float rotation { get { return m_Rotation.z * Mathf.Rad2Deg; } set { m_Rotation = new Vector3(0.0f, 0.0f, value * Mathf.Deg2Rad); } }
            public Vector3 angularVelocity3D { get { return m_AngularVelocity * Mathf.Rad2Deg; } set { m_AngularVelocity = value * Mathf.Deg2Rad; } }
            public float angularVelocity { get { return m_AngularVelocity.z * Mathf.Rad2Deg; } set { m_AngularVelocity = new Vector3(0.0f, 0.0f, value * Mathf.Deg2Rad); } }
            public float startSize { get { return m_StartSize.x; } set { m_StartSize = new Vector3(value, value, value); } }
            public Vector3 startSize3D { get { return m_StartSize; } set { m_StartSize = value; } }
            public Color32 startColor { get { return m_StartColor; } set { m_StartColor = value; } }
            public uint randomSeed { get { return m_RandomSeed; } set { m_RandomSeed = value; } }
            public float remainingLifetime { get { return m_Lifetime; } set { m_Lifetime = value; } }
            public float lifetime { get { return m_Lifetime; } set { m_Lifetime = value; } }
            public float startLifetime { get { return m_StartLifetime; } set { m_StartLifetime = value; } }

            // The size and colour now: the start values with the system's size
            // and colour modules applied.
            public float GetCurrentSize(ParticleSystem system) { return GetCurrentSize(system, ref this); }
            public Vector3 GetCurrentSize3D(ParticleSystem system)
            {
                Vector3 size;
                INTERNAL_CALL_GetCurrentSize3D(system, ref this, out size);
                return size;
            }
            public Color32 GetCurrentColor(ParticleSystem system)
            {
                Color32 color;
                INTERNAL_CALL_GetCurrentColor(system, ref this, out color);
                return color;
            }
        }

        // A template for Emit: the values the script sets override what the
        // system would draw; the others stay the system's own.
        public partial struct EmitParams
        {
            private Particle m_Particle;
            private bool m_PositionSet;
            private bool m_VelocitySet;
            private bool m_AxisOfRotationSet;
            private bool m_RotationSet;
            private bool m_AngularVelocitySet;
            private bool m_StartSizeSet;
            private bool m_StartColorSet;
            private bool m_RandomSeedSet;
            private bool m_StartLifetimeSet;
            private bool m_ApplyShapeToPosition;

            public Vector3 position { get { return m_Particle.position; } set { m_Particle.position = value; m_PositionSet = true; } }
            public bool applyShapeToPosition { get { return m_ApplyShapeToPosition; } set { m_ApplyShapeToPosition = value; } }
            public Vector3 velocity { get { return m_Particle.velocity; } set { m_Particle.velocity = value; m_VelocitySet = true; } }
            public Vector3 axisOfRotation { get { return m_Particle.axisOfRotation; } set { m_Particle.axisOfRotation = value; m_AxisOfRotationSet = true; } }
            public float rotation { get { return m_Particle.rotation; } set { m_Particle.rotation = value; m_RotationSet = true; } }
            public Vector3 rotation3D { get { return m_Particle.rotation3D; } set { m_Particle.rotation3D = value; m_RotationSet = true; } }
            public float angularVelocity { get { return m_Particle.angularVelocity; } set { m_Particle.angularVelocity = value; m_AngularVelocitySet = true; } }
            public Vector3 angularVelocity3D { get { return m_Particle.angularVelocity3D; } set { m_Particle.angularVelocity3D = value; m_AngularVelocitySet = true; } }
            public float startSize { get { return m_Particle.startSize; } set { m_Particle.startSize = value; m_StartSizeSet = true; } }
            public Vector3 startSize3D { get { return m_Particle.startSize3D; } set { m_Particle.startSize3D = value; m_StartSizeSet = true; } }
            public Color32 startColor { get { return m_Particle.startColor; } set { m_Particle.startColor = value; m_StartColorSet = true; } }
            public uint randomSeed { get { return m_Particle.randomSeed; } set { m_Particle.randomSeed = value; m_RandomSeedSet = true; } }
            public float startLifetime
            {
                get { return m_Particle.startLifetime; }
                set { m_Particle.startLifetime = value; m_Particle.remainingLifetime = value; m_StartLifetimeSet = true; }
            }

            public void ResetPosition() { m_PositionSet = false; }
            public void ResetVelocity() { m_VelocitySet = false; }
            public void ResetAxisOfRotation() { m_AxisOfRotationSet = false; }
            public void ResetRotation() { m_RotationSet = false; }
            public void ResetAngularVelocity() { m_AngularVelocitySet = false; }
            public void ResetStartSize() { m_StartSizeSet = false; }
            public void ResetStartColor() { m_StartColorSet = false; }
            public void ResetRandomSeed() { m_RandomSeedSet = false; }
            public void ResetStartLifetime() { m_StartLifetimeSet = false; }
        }

        // Playback acts on this system, and with withChildren on every system
        // below it too.
        private ParticleSystem[] Systems(bool withChildren)
        {
            return withChildren ? gameObject.GetComponentsInChildren<ParticleSystem>() : new ParticleSystem[] { this };
        }
        public void Play() { Play(true); }
        public void Play(bool withChildren) { foreach (ParticleSystem s in Systems(withChildren)) s.Internal_Play(); }
        public void Stop() { Stop(true); }
        public void Stop(bool withChildren) { foreach (ParticleSystem s in Systems(withChildren)) s.Internal_Stop(); }
        public void Pause() { Pause(true); }
        public void Pause(bool withChildren) { foreach (ParticleSystem s in Systems(withChildren)) s.Internal_Pause(); }
        public void Clear() { Clear(true); }
        public void Clear(bool withChildren) { foreach (ParticleSystem s in Systems(withChildren)) s.Internal_Clear(); }
        public bool IsAlive() { return IsAlive(true); }
        public bool IsAlive(bool withChildren)
        {
            foreach (ParticleSystem s in Systems(withChildren))
                if (s.Internal_IsAlive())
                    return true;
            return false;
        }
        public void Simulate(float t) { Simulate(t, true, true, true); }
        public void Simulate(float t, bool withChildren) { Simulate(t, withChildren, true, true); }
        public void Simulate(float t, bool withChildren, bool restart) { Simulate(t, withChildren, restart, true); }
        public void Simulate(float t, bool withChildren, bool restart, bool fixedTimeStep)
        {
            foreach (ParticleSystem s in Systems(withChildren))
                s.Internal_Simulate(t, restart, fixedTimeStep);
        }

        public void SetParticles(Particle[] particles) { SetParticles(particles, -1); }
        public void Emit(int count) { INTERNAL_CALL_Emit(this, count); }
        public void Emit(Particle particle) { Internal_EmitOld(ref particle); }
        public void Emit(EmitParams emitParams, int count) { Internal_Emit(ref emitParams, count); }
        public void Emit(Vector3 position, Vector3 velocity, float size, float lifetime, Color32 color)
        {
            Particle particle = new Particle();
            particle.position = position;
            particle.velocity = velocity;
            particle.lifetime = lifetime;
            particle.startLifetime = lifetime;
            particle.startSize = size;
            particle.rotation3D = Vector3.zero;
            particle.angularVelocity3D = Vector3.zero;
            particle.startColor = color;
            particle.randomSeed = 5;
            Internal_EmitOld(ref particle);
        }
    }
}

namespace KorviEngine
{
    public enum ParticleSystemRenderMode { Billboard = 0, Stretch = 1, HorizontalBillboard = 2, VerticalBillboard = 3, Mesh = 4, None = 5 }
    public enum ParticleSystemSortMode { None = 0, Distance = 1, OldestInFront = 2, YoungestInFront = 3 }
    public enum ParticleSystemRenderSpace { View = 0, World = 1, Local = 2 }

    // The renderer that draws a particle system (the particle system binding table).
    public sealed partial class ParticleSystemRenderer : Renderer
    {
        public int meshCount { get { return Internal_GetMeshCount(); } }
        public void SetMeshes(Mesh[] meshes) { SetMeshes(meshes, -1); }
    }
}
