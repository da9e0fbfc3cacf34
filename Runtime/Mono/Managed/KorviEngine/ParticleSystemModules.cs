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

    public enum ParticleSystemShapeType { Sphere = 0, SphereShell = 1, Hemisphere = 2, HemisphereShell = 3, Cone = 4, Box = 5, Mesh = 6, ConeShell = 7, ConeVolume = 8, ConeVolumeShell = 9, Circle = 10, CircleEdge = 11, SingleSidedEdge = 12, MeshRenderer = 13, SkinnedMeshRenderer = 14 }
    public enum ParticleSystemMeshShapeType { Vertex = 0, Edge = 1, Triangle = 2 }
    public enum ParticleSystemOverlapAction { Ignore = 0, Kill = 1, Callback = 2 }
    public enum ParticleSystemCollisionType { Planes = 0, World = 1 }
    public enum ParticleSystemCollisionMode { Collision3D = 0, Collision2D = 1 }
    public enum ParticleSystemCollisionQuality { High = 0, Medium = 1, Low = 2 }
    public enum ParticleSystemEmissionType { Time = 0, Distance = 1 }
    public enum ParticleSystemAnimationType { WholeSheet = 0, SingleRow = 1 }
    [Flags]
    public enum UVChannelFlags { UV0 = 1, UV1 = 2, UV2 = 4, UV3 = 8 }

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
        // One burst of the emission module: at time, between minCount and
        // maxCount particles (the engine's 8-byte record).
        public partial struct Burst
        {
            private float m_Time;
            private ushort m_MinCount;
            private ushort m_MaxCount;
            public Burst(float time, short count) { m_Time = time; m_MinCount = (ushort)count; m_MaxCount = (ushort)count; }
            public Burst(float time, short minCount, short maxCount) { m_Time = time; m_MinCount = (ushort)minCount; m_MaxCount = (ushort)maxCount; }
            public float time { get { return m_Time; } set { m_Time = value; } }
            public short minCount { get { return (short)m_MinCount; } set { m_MinCount = (ushort)value; } }
            public short maxCount { get { return (short)m_MaxCount; } set { m_MaxCount = (ushort)value; } }
        }

        public partial struct ShapeModule
        {
            private ParticleSystem m_ParticleSystem;
            internal ShapeModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public ParticleSystemShapeType shapeType { get { return (ParticleSystemShapeType)GetShapeType(m_ParticleSystem); } set { SetShapeType(m_ParticleSystem, (int)value); } }
            public bool randomDirection { get { return GetRandomDirection(m_ParticleSystem); } set { SetRandomDirection(m_ParticleSystem, value); } }
            public float radius { get { return GetRadius(m_ParticleSystem); } set { SetRadius(m_ParticleSystem, value); } }
            public float angle { get { return GetAngle(m_ParticleSystem); } set { SetAngle(m_ParticleSystem, value); } }
            public float length { get { return GetLength(m_ParticleSystem); } set { SetLength(m_ParticleSystem, value); } }
            public Vector3 box { get { Vector3 v = new Vector3(); INTERNAL_CALL_GetBox(m_ParticleSystem, ref v); return v; } set { INTERNAL_CALL_SetBox(m_ParticleSystem, ref value); } }
            public ParticleSystemMeshShapeType meshShapeType { get { return (ParticleSystemMeshShapeType)GetMeshShapeType(m_ParticleSystem); } set { SetMeshShapeType(m_ParticleSystem, (int)value); } }
            public Mesh mesh { get { return GetMesh(m_ParticleSystem); } set { SetMesh(m_ParticleSystem, value); } }
            public MeshRenderer meshRenderer { get { return GetMeshRenderer(m_ParticleSystem); } set { SetMeshRenderer(m_ParticleSystem, value); } }
            public SkinnedMeshRenderer skinnedMeshRenderer { get { return GetSkinnedMeshRenderer(m_ParticleSystem); } set { SetSkinnedMeshRenderer(m_ParticleSystem, value); } }
            public bool useMeshMaterialIndex { get { return GetUseMeshMaterialIndex(m_ParticleSystem); } set { SetUseMeshMaterialIndex(m_ParticleSystem, value); } }
            public int meshMaterialIndex { get { return GetMeshMaterialIndex(m_ParticleSystem); } set { SetMeshMaterialIndex(m_ParticleSystem, value); } }
            public bool useMeshColors { get { return GetUseMeshColors(m_ParticleSystem); } set { SetUseMeshColors(m_ParticleSystem, value); } }
            public float normalOffset { get { return GetNormalOffset(m_ParticleSystem); } set { SetNormalOffset(m_ParticleSystem, value); } }
            public float arc { get { return GetArc(m_ParticleSystem); } set { SetArc(m_ParticleSystem, value); } }
        }
        public ShapeModule shape { get { return new ShapeModule(this); } }

        public partial struct SubEmittersModule
        {
            private ParticleSystem m_ParticleSystem;
            internal SubEmittersModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public ParticleSystem birth0 { get { return GetBirth(m_ParticleSystem, 0); } set { SetBirth(m_ParticleSystem, 0, value); } }
            public ParticleSystem birth1 { get { return GetBirth(m_ParticleSystem, 1); } set { SetBirth(m_ParticleSystem, 1, value); } }
            public ParticleSystem collision0 { get { return GetCollision(m_ParticleSystem, 0); } set { SetCollision(m_ParticleSystem, 0, value); } }
            public ParticleSystem collision1 { get { return GetCollision(m_ParticleSystem, 1); } set { SetCollision(m_ParticleSystem, 1, value); } }
            public ParticleSystem death0 { get { return GetDeath(m_ParticleSystem, 0); } set { SetDeath(m_ParticleSystem, 0, value); } }
            public ParticleSystem death1 { get { return GetDeath(m_ParticleSystem, 1); } set { SetDeath(m_ParticleSystem, 1, value); } }
        }
        public SubEmittersModule subEmitters { get { return new SubEmittersModule(this); } }

        public partial struct TriggerModule
        {
            private ParticleSystem m_ParticleSystem;
            internal TriggerModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public ParticleSystemOverlapAction inside { get { return (ParticleSystemOverlapAction)GetInside(m_ParticleSystem); } set { SetInside(m_ParticleSystem, (int)value); } }
            public ParticleSystemOverlapAction outside { get { return (ParticleSystemOverlapAction)GetOutside(m_ParticleSystem); } set { SetOutside(m_ParticleSystem, (int)value); } }
            public ParticleSystemOverlapAction enter { get { return (ParticleSystemOverlapAction)GetEnter(m_ParticleSystem); } set { SetEnter(m_ParticleSystem, (int)value); } }
            public ParticleSystemOverlapAction exit { get { return (ParticleSystemOverlapAction)GetExit(m_ParticleSystem); } set { SetExit(m_ParticleSystem, (int)value); } }
            public float radiusScale { get { return GetRadiusScale(m_ParticleSystem); } set { SetRadiusScale(m_ParticleSystem, value); } }
            public void SetCollider(int index, Component collider) { SetCollider(m_ParticleSystem, index, collider); }
            public Component GetCollider(int index) { return GetCollider(m_ParticleSystem, index); }
            public int maxColliderCount { get { return GetMaxColliderCount(m_ParticleSystem); } }
        }
        public TriggerModule trigger { get { return new TriggerModule(this); } }

        public partial struct CollisionModule
        {
            private ParticleSystem m_ParticleSystem;
            internal CollisionModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public ParticleSystemCollisionType type { get { return (ParticleSystemCollisionType)GetType(m_ParticleSystem); } set { SetType(m_ParticleSystem, (int)value); } }
            public ParticleSystemCollisionMode mode { get { return (ParticleSystemCollisionMode)GetMode(m_ParticleSystem); } set { SetMode(m_ParticleSystem, (int)value); } }
            public MinMaxCurve dampen { get { MinMaxCurve v = new MinMaxCurve(); GetDampen(m_ParticleSystem, ref v); return v; } set { SetDampen(m_ParticleSystem, ref value); } }
            public MinMaxCurve bounce { get { MinMaxCurve v = new MinMaxCurve(); GetBounce(m_ParticleSystem, ref v); return v; } set { SetBounce(m_ParticleSystem, ref value); } }
            public MinMaxCurve lifetimeLoss { get { MinMaxCurve v = new MinMaxCurve(); GetEnergyLoss(m_ParticleSystem, ref v); return v; } set { SetEnergyLoss(m_ParticleSystem, ref value); } }
            public float minKillSpeed { get { return GetMinKillSpeed(m_ParticleSystem); } set { SetMinKillSpeed(m_ParticleSystem, value); } }
            public float maxKillSpeed { get { return GetMaxKillSpeed(m_ParticleSystem); } set { SetMaxKillSpeed(m_ParticleSystem, value); } }
            public LayerMask collidesWith { get { LayerMask m = new LayerMask(); m.value = GetCollidesWith(m_ParticleSystem); return m; } set { SetCollidesWith(m_ParticleSystem, value.value); } }
            public bool enableDynamicColliders { get { return GetEnableDynamicColliders(m_ParticleSystem); } set { SetEnableDynamicColliders(m_ParticleSystem, value); } }
            public bool enableInteriorCollisions { get { return GetEnableInteriorCollisions(m_ParticleSystem); } set { SetEnableInteriorCollisions(m_ParticleSystem, value); } }
            public int maxCollisionShapes { get { return GetMaxCollisionShapes(m_ParticleSystem); } set { SetMaxCollisionShapes(m_ParticleSystem, value); } }
            public ParticleSystemCollisionQuality quality { get { return (ParticleSystemCollisionQuality)GetQuality(m_ParticleSystem); } set { SetQuality(m_ParticleSystem, (int)value); } }
            public float voxelSize { get { return GetVoxelSize(m_ParticleSystem); } set { SetVoxelSize(m_ParticleSystem, value); } }
            public float radiusScale { get { return GetRadiusScale(m_ParticleSystem); } set { SetRadiusScale(m_ParticleSystem, value); } }
            public bool sendCollisionMessages { get { return GetUsesCollisionMessages(m_ParticleSystem); } set { SetUsesCollisionMessages(m_ParticleSystem, value); } }
            public void SetPlane(int index, Transform transform) { SetPlane(m_ParticleSystem, index, transform); }
            public Transform GetPlane(int index) { return GetPlane(m_ParticleSystem, index); }
            public int maxPlaneCount { get { return GetMaxPlaneCount(m_ParticleSystem); } }
        }
        public CollisionModule collision { get { return new CollisionModule(this); } }

        public partial struct EmissionModule
        {
            private ParticleSystem m_ParticleSystem;
            internal EmissionModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public ParticleSystemEmissionType type { get { return (ParticleSystemEmissionType)GetType(m_ParticleSystem); } set { SetType(m_ParticleSystem, (int)value); } }
            public int burstCount { get { return GetBurstCount(m_ParticleSystem); } }
            public MinMaxCurve rate { get { MinMaxCurve v = new MinMaxCurve(); GetRate(m_ParticleSystem, ref v); return v; } set { SetRate(m_ParticleSystem, ref value); } }
            public void SetBursts(Burst[] bursts) { SetBursts(m_ParticleSystem, bursts, -1); }
            public void SetBursts(Burst[] bursts, int size) { SetBursts(m_ParticleSystem, bursts, size); }
            public int GetBursts(Burst[] bursts) { return GetBursts(m_ParticleSystem, bursts); }
        }
        public EmissionModule emission { get { return new EmissionModule(this); } }

        public partial struct TextureSheetAnimationModule
        {
            private ParticleSystem m_ParticleSystem;
            internal TextureSheetAnimationModule(ParticleSystem system) { m_ParticleSystem = system; }
            public bool enabled { get { return GetEnabled(m_ParticleSystem); } set { SetEnabled(m_ParticleSystem, value); } }
            public int numTilesX { get { return GetNumTilesX(m_ParticleSystem); } set { SetNumTilesX(m_ParticleSystem, value); } }
            public int numTilesY { get { return GetNumTilesY(m_ParticleSystem); } set { SetNumTilesY(m_ParticleSystem, value); } }
            public ParticleSystemAnimationType animation { get { return (ParticleSystemAnimationType)GetAnimationType(m_ParticleSystem); } set { SetAnimationType(m_ParticleSystem, (int)value); } }
            public bool useRandomRow { get { return GetUseRandomRow(m_ParticleSystem); } set { SetUseRandomRow(m_ParticleSystem, value); } }
            public MinMaxCurve frameOverTime { get { MinMaxCurve v = new MinMaxCurve(); GetFrameOverTime(m_ParticleSystem, ref v); return v; } set { SetFrameOverTime(m_ParticleSystem, ref value); } }
            public MinMaxCurve startFrame { get { MinMaxCurve v = new MinMaxCurve(); GetStartFrame(m_ParticleSystem, ref v); return v; } set { SetStartFrame(m_ParticleSystem, ref value); } }
            public int cycleCount { get { return GetCycleCount(m_ParticleSystem); } set { SetCycleCount(m_ParticleSystem, value); } }
            public int rowIndex { get { return GetRowIndex(m_ParticleSystem); } set { SetRowIndex(m_ParticleSystem, value); } }
            public UVChannelFlags uvChannelMask { get { return (UVChannelFlags)GetUVChannelMask(m_ParticleSystem); } set { SetUVChannelMask(m_ParticleSystem, (int)value); } }
        }
        public TextureSheetAnimationModule textureSheetAnimation { get { return new TextureSheetAnimationModule(this); } }

    }
}
