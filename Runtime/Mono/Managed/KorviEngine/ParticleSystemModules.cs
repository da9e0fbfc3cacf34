// The particle system's curve and colour values and its module structs as
// scripts see them: each module struct holds its system and forwards every
// property to a static native call that takes the system first (the particle
// system binding table); a module struct made with new holds none.
using System;

namespace KorviEngine
{
    public enum ParticleSystemCurveMode
    {
        Constant = 0,
        Curve = 1,
        TwoCurves = 2,
        TwoConstants = 3
    }

    public enum ParticleSystemGradientMode
    {
        Color = 0,
        Gradient = 1,
        TwoColors = 2,
        TwoGradients = 3
    }

    public enum ParticleSystemInheritVelocityMode
    {
        Initial = 0,
        Current = 1
    }

    public sealed partial class ParticleSystem : Component
    {
        // A constant, a curve times a multiplier, two curves or two constants.
        public partial struct MinMaxCurve
        {
            private int m_Mode;
            private float m_CurveMultiplier;
            private AnimationCurve m_CurveMin;
            private AnimationCurve m_CurveMax;
            private float m_ConstantMin;
            private float m_ConstantMax;

            public MinMaxCurve(float constant)
            {
                m_Mode = (int)ParticleSystemCurveMode.Constant;
                m_CurveMultiplier = 0.0f;
                m_CurveMin = null;
                m_CurveMax = null;
                m_ConstantMin = 0.0f;
                m_ConstantMax = constant;
            }
            public MinMaxCurve(float multiplier, AnimationCurve curve)
            {
                m_Mode = (int)ParticleSystemCurveMode.Curve;
                m_CurveMultiplier = multiplier;
                m_CurveMin = null;
                m_CurveMax = curve;
                m_ConstantMin = 0.0f;
                m_ConstantMax = 0.0f;
            }
            public MinMaxCurve(float multiplier, AnimationCurve min, AnimationCurve max)
            {
                m_Mode = (int)ParticleSystemCurveMode.TwoCurves;
                m_CurveMultiplier = multiplier;
                m_CurveMin = min;
                m_CurveMax = max;
                m_ConstantMin = 0.0f;
                m_ConstantMax = 0.0f;
            }
            public MinMaxCurve(float min, float max)
            {
                m_Mode = (int)ParticleSystemCurveMode.TwoConstants;
                m_CurveMultiplier = 0.0f;
                m_CurveMin = null;
                m_CurveMax = null;
                m_ConstantMin = min;
                m_ConstantMax = max;
            }

            public ParticleSystemCurveMode mode { get { return (ParticleSystemCurveMode)m_Mode; } set { m_Mode = (int)value; } }
            public float curveScalar { get { return m_CurveMultiplier; } set { m_CurveMultiplier = value; } }
            public AnimationCurve curveMax { get { return m_CurveMax; } set { m_CurveMax = value; } }
            public AnimationCurve curveMin { get { return m_CurveMin; } set { m_CurveMin = value; } }
            public float constantMax { get { return m_ConstantMax; } set { m_ConstantMax = value; } }
            public float constantMin { get { return m_ConstantMin; } set { m_ConstantMin = value; } }
            public float constant { get { return m_ConstantMax; } set { m_ConstantMax = value; } }
            public AnimationCurve curve { get { return m_CurveMax; } set { m_CurveMax = value; } }

            public static implicit operator MinMaxCurve(float constant) { return new MinMaxCurve(constant); }
        }

        // A colour, a gradient, two colours or two gradients.
        public partial struct MinMaxGradient
        {
            private int m_Mode;
            private Gradient m_GradientMin;
            private Gradient m_GradientMax;
            private Color m_ColorMin;
            private Color m_ColorMax;

            public MinMaxGradient(Color color)
            {
                m_Mode = (int)ParticleSystemGradientMode.Color;
                m_GradientMin = null;
                m_GradientMax = null;
                m_ColorMin = Color.black;
                m_ColorMax = color;
            }
            public MinMaxGradient(Gradient gradient)
            {
                m_Mode = (int)ParticleSystemGradientMode.Gradient;
                m_GradientMin = null;
                m_GradientMax = gradient;
                m_ColorMin = Color.black;
                m_ColorMax = Color.black;
            }
            public MinMaxGradient(Color min, Color max)
            {
                m_Mode = (int)ParticleSystemGradientMode.TwoColors;
                m_GradientMin = null;
                m_GradientMax = null;
                m_ColorMin = min;
                m_ColorMax = max;
            }
            public MinMaxGradient(Gradient min, Gradient max)
            {
                m_Mode = (int)ParticleSystemGradientMode.TwoGradients;
                m_GradientMin = min;
                m_GradientMax = max;
                m_ColorMin = Color.black;
                m_ColorMax = Color.black;
            }

            public ParticleSystemGradientMode mode { get { return (ParticleSystemGradientMode)m_Mode; } set { m_Mode = (int)value; } }
            public Gradient gradientMax { get { return m_GradientMax; } set { m_GradientMax = value; } }
            public Gradient gradientMin { get { return m_GradientMin; } set { m_GradientMin = value; } }
            public Color colorMax { get { return m_ColorMax; } set { m_ColorMax = value; } }
            public Color colorMin { get { return m_ColorMin; } set { m_ColorMin = value; } }
            public Color color { get { return m_ColorMax; } set { m_ColorMax = value; } }
            public Gradient gradient { get { return m_GradientMax; } set { m_GradientMax = value; } }

            public static implicit operator MinMaxGradient(Color color) { return new MinMaxGradient(color); }
            public static implicit operator MinMaxGradient(Gradient gradient) { return new MinMaxGradient(gradient); }
        }

        public partial struct VelocityOverLifetimeModule
        {
            private ParticleSystem m_ParticleSystem;
            internal VelocityOverLifetimeModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxCurve x { get { MinMaxCurve v = new MinMaxCurve(); GetX(m_ParticleSystem, ref v); return v; } set { SetX(m_ParticleSystem, ref value); } }
            public MinMaxCurve y { get { MinMaxCurve v = new MinMaxCurve(); GetY(m_ParticleSystem, ref v); return v; } set { SetY(m_ParticleSystem, ref value); } }
            public MinMaxCurve z { get { MinMaxCurve v = new MinMaxCurve(); GetZ(m_ParticleSystem, ref v); return v; } set { SetZ(m_ParticleSystem, ref value); } }
            public bool inWorldSpace { get { return GetWorldSpace(m_ParticleSystem); } set { SetWorldSpace(m_ParticleSystem, value); } }
        }
        public VelocityOverLifetimeModule velocityOverLifetime { get { return new VelocityOverLifetimeModule(this); } }

        public partial struct LimitVelocityOverLifetimeModule
        {
            private ParticleSystem m_ParticleSystem;
            internal LimitVelocityOverLifetimeModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxCurve x { get { MinMaxCurve v = new MinMaxCurve(); GetX(m_ParticleSystem, ref v); return v; } set { SetX(m_ParticleSystem, ref value); } }
            public MinMaxCurve y { get { MinMaxCurve v = new MinMaxCurve(); GetY(m_ParticleSystem, ref v); return v; } set { SetY(m_ParticleSystem, ref value); } }
            public MinMaxCurve z { get { MinMaxCurve v = new MinMaxCurve(); GetZ(m_ParticleSystem, ref v); return v; } set { SetZ(m_ParticleSystem, ref value); } }
            public MinMaxCurve limit { get { MinMaxCurve v = new MinMaxCurve(); GetMagnitude(m_ParticleSystem, ref v); return v; } set { SetMagnitude(m_ParticleSystem, ref value); } }
            public float dampen { get { return GetDampen(m_ParticleSystem); } set { SetDampen(m_ParticleSystem, value); } }
            public bool separateAxes { get { return GetSeparateAxes(m_ParticleSystem); } set { SetSeparateAxes(m_ParticleSystem, value); } }
            public bool inWorldSpace { get { return GetWorldSpace(m_ParticleSystem); } set { SetWorldSpace(m_ParticleSystem, value); } }
        }
        public LimitVelocityOverLifetimeModule limitVelocityOverLifetime { get { return new LimitVelocityOverLifetimeModule(this); } }

        public partial struct InheritVelocityModule
        {
            private ParticleSystem m_ParticleSystem;
            internal InheritVelocityModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public ParticleSystemInheritVelocityMode mode { get { return (ParticleSystemInheritVelocityMode)GetMode(m_ParticleSystem); } set { SetMode(m_ParticleSystem, (int)value); } }
            public MinMaxCurve curve { get { MinMaxCurve v = new MinMaxCurve(); GetCurve(m_ParticleSystem, ref v); return v; } set { SetCurve(m_ParticleSystem, ref value); } }
        }
        public InheritVelocityModule inheritVelocity { get { return new InheritVelocityModule(this); } }

        public partial struct ForceOverLifetimeModule
        {
            private ParticleSystem m_ParticleSystem;
            internal ForceOverLifetimeModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxCurve x { get { MinMaxCurve v = new MinMaxCurve(); GetX(m_ParticleSystem, ref v); return v; } set { SetX(m_ParticleSystem, ref value); } }
            public MinMaxCurve y { get { MinMaxCurve v = new MinMaxCurve(); GetY(m_ParticleSystem, ref v); return v; } set { SetY(m_ParticleSystem, ref value); } }
            public MinMaxCurve z { get { MinMaxCurve v = new MinMaxCurve(); GetZ(m_ParticleSystem, ref v); return v; } set { SetZ(m_ParticleSystem, ref value); } }
            public bool inWorldSpace { get { return GetWorldSpace(m_ParticleSystem); } set { SetWorldSpace(m_ParticleSystem, value); } }
            public bool randomized { get { return GetRandomized(m_ParticleSystem); } set { SetRandomized(m_ParticleSystem, value); } }
        }
        public ForceOverLifetimeModule forceOverLifetime { get { return new ForceOverLifetimeModule(this); } }

        public partial struct ColorOverLifetimeModule
        {
            private ParticleSystem m_ParticleSystem;
            internal ColorOverLifetimeModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxGradient color { get { MinMaxGradient v = new MinMaxGradient(); GetColor(m_ParticleSystem, ref v); return v; } set { SetColor(m_ParticleSystem, ref value); } }
        }
        public ColorOverLifetimeModule colorOverLifetime { get { return new ColorOverLifetimeModule(this); } }

        public partial struct ColorBySpeedModule
        {
            private ParticleSystem m_ParticleSystem;
            internal ColorBySpeedModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxGradient color { get { MinMaxGradient v = new MinMaxGradient(); GetColor(m_ParticleSystem, ref v); return v; } set { SetColor(m_ParticleSystem, ref value); } }
            public Vector2 range { get { Vector2 r = new Vector2(); INTERNAL_CALL_GetRange(m_ParticleSystem, ref r); return r; } set { INTERNAL_CALL_SetRange(m_ParticleSystem, ref value); } }
        }
        public ColorBySpeedModule colorBySpeed { get { return new ColorBySpeedModule(this); } }

        public partial struct SizeOverLifetimeModule
        {
            private ParticleSystem m_ParticleSystem;
            internal SizeOverLifetimeModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxCurve x { get { MinMaxCurve v = new MinMaxCurve(); GetX(m_ParticleSystem, ref v); return v; } set { SetX(m_ParticleSystem, ref value); } }
            public MinMaxCurve y { get { MinMaxCurve v = new MinMaxCurve(); GetY(m_ParticleSystem, ref v); return v; } set { SetY(m_ParticleSystem, ref value); } }
            public MinMaxCurve z { get { MinMaxCurve v = new MinMaxCurve(); GetZ(m_ParticleSystem, ref v); return v; } set { SetZ(m_ParticleSystem, ref value); } }
            public bool separateAxes { get { return GetSeparateAxes(m_ParticleSystem); } set { SetSeparateAxes(m_ParticleSystem, value); } }
        }
        public SizeOverLifetimeModule sizeOverLifetime { get { return new SizeOverLifetimeModule(this); } }

        public partial struct SizeBySpeedModule
        {
            private ParticleSystem m_ParticleSystem;
            internal SizeBySpeedModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxCurve x { get { MinMaxCurve v = new MinMaxCurve(); GetX(m_ParticleSystem, ref v); return v; } set { SetX(m_ParticleSystem, ref value); } }
            public MinMaxCurve y { get { MinMaxCurve v = new MinMaxCurve(); GetY(m_ParticleSystem, ref v); return v; } set { SetY(m_ParticleSystem, ref value); } }
            public MinMaxCurve z { get { MinMaxCurve v = new MinMaxCurve(); GetZ(m_ParticleSystem, ref v); return v; } set { SetZ(m_ParticleSystem, ref value); } }
            public bool separateAxes { get { return GetSeparateAxes(m_ParticleSystem); } set { SetSeparateAxes(m_ParticleSystem, value); } }
            public Vector2 range { get { Vector2 r = new Vector2(); INTERNAL_CALL_GetRange(m_ParticleSystem, ref r); return r; } set { INTERNAL_CALL_SetRange(m_ParticleSystem, ref value); } }
        }
        public SizeBySpeedModule sizeBySpeed { get { return new SizeBySpeedModule(this); } }

        public partial struct RotationOverLifetimeModule
        {
            private ParticleSystem m_ParticleSystem;
            internal RotationOverLifetimeModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxCurve x { get { MinMaxCurve v = new MinMaxCurve(); GetX(m_ParticleSystem, ref v); return v; } set { SetX(m_ParticleSystem, ref value); } }
            public MinMaxCurve y { get { MinMaxCurve v = new MinMaxCurve(); GetY(m_ParticleSystem, ref v); return v; } set { SetY(m_ParticleSystem, ref value); } }
            public MinMaxCurve z { get { MinMaxCurve v = new MinMaxCurve(); GetZ(m_ParticleSystem, ref v); return v; } set { SetZ(m_ParticleSystem, ref value); } }
            public bool separateAxes { get { return GetSeparateAxes(m_ParticleSystem); } set { SetSeparateAxes(m_ParticleSystem, value); } }
        }
        public RotationOverLifetimeModule rotationOverLifetime { get { return new RotationOverLifetimeModule(this); } }

        public partial struct RotationBySpeedModule
        {
            private ParticleSystem m_ParticleSystem;
            internal RotationBySpeedModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public MinMaxCurve x { get { MinMaxCurve v = new MinMaxCurve(); GetX(m_ParticleSystem, ref v); return v; } set { SetX(m_ParticleSystem, ref value); } }
            public MinMaxCurve y { get { MinMaxCurve v = new MinMaxCurve(); GetY(m_ParticleSystem, ref v); return v; } set { SetY(m_ParticleSystem, ref value); } }
            public MinMaxCurve z { get { MinMaxCurve v = new MinMaxCurve(); GetZ(m_ParticleSystem, ref v); return v; } set { SetZ(m_ParticleSystem, ref value); } }
            public bool separateAxes { get { return GetSeparateAxes(m_ParticleSystem); } set { SetSeparateAxes(m_ParticleSystem, value); } }
            public Vector2 range { get { Vector2 r = new Vector2(); INTERNAL_CALL_GetRange(m_ParticleSystem, ref r); return r; } set { INTERNAL_CALL_SetRange(m_ParticleSystem, ref value); } }
        }
        public RotationBySpeedModule rotationBySpeed { get { return new RotationBySpeedModule(this); } }

        public partial struct ExternalForcesModule
        {
            private ParticleSystem m_ParticleSystem;
            internal ExternalForcesModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public float multiplier { get { return GetMultiplier(m_ParticleSystem); } set { SetMultiplier(m_ParticleSystem, value); } }
        }
        public ExternalForcesModule externalForces { get { return new ExternalForcesModule(this); } }
    }
}
