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

namespace Korvi.Tests
{
    // The module structs and their curve and colour values.
    public static class ParticleModuleScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static object[] Call(Type type, string name, params object[] args)
        {
            type.GetMethod(name, System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static).Invoke(null, args);
            return args;
        }
        static string Keys(AnimationCurve curve)
        {
            if (curve == null)
                return "null";
            string text = curve.length.ToString();
            for (int i = 0; i < curve.length; ++i)
                text += " " + F(curve[i].value);
            return text;
        }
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

        // The size module's X written with the given mode and values (curve:
        // a two-key ramp 0 to 1 for both curves, else none).
        public static void WriteSizeX(ParticleSystem s, int mode, float multiplier, float min, float max, bool withCurve)
        {
            ParticleSystem.MinMaxCurve c = new ParticleSystem.MinMaxCurve();
            c.mode = (ParticleSystemCurveMode)mode;
            c.curveScalar = multiplier;
            c.constantMin = min;
            c.constantMax = max;
            if (withCurve)
            {
                c.curveMin = new AnimationCurve(new Keyframe(0, 0), new Keyframe(1, 1));
                c.curveMax = new AnimationCurve(new Keyframe(0, 0), new Keyframe(1, 1));
            }
            ParticleSystem.SizeOverLifetimeModule size = s.sizeOverLifetime;
            size.x = c;
        }

        // The size module's X read into a value that holds mode 5,
        // multiplier 9, constants 8 and 7 and no curves beforehand.
        public static string ReadSizeX(ParticleSystem s)
        {
            ParticleSystem.MinMaxCurve c = new ParticleSystem.MinMaxCurve();
            c.mode = (ParticleSystemCurveMode)5;
            c.curveScalar = 9;
            c.constantMin = 8;
            c.constantMax = 7;
            c = (ParticleSystem.MinMaxCurve)Call(typeof(ParticleSystem.SizeOverLifetimeModule), "GetX", s, c)[1];
            return (int)c.mode + " " + F(c.curveScalar) + " " + F(c.constantMin) + " " + F(c.constantMax) + " | " + Keys(c.curveMin) + " | " +
                   Keys(c.curveMax);
        }

        // Two reads of a curve value: distinct objects with the same keys.
        public static string ReadTwice(ParticleSystem s)
        {
            ParticleSystem.MinMaxCurve a = s.sizeOverLifetime.x, b = s.sizeOverLifetime.x;
            return (ReferenceEquals(a.curveMax, b.curveMax) ? "same" : "distinct") + " " + Keys(a.curveMax) + " / " + Keys(b.curveMax);
        }

        // A two-curve read with collections forced around it: both curves live.
        public static string ReadTwoCurvesUnderCollection(ParticleSystem s)
        {
            ParticleSystem.MinMaxCurve[] held = new ParticleSystem.MinMaxCurve[4];
            for (int i = 0; i < held.Length; ++i)
            {
                GC.Collect();
                held[i] = s.sizeOverLifetime.x;
            }
            GC.Collect();
            GC.WaitForPendingFinalizers();
            string text = "";
            foreach (ParticleSystem.MinMaxCurve c in held)
                text += Keys(c.curveMin) + " & " + Keys(c.curveMax) + ";";
            return text;
        }

        public static void WriteColor(ParticleSystem s, int mode, Color min, Color max, bool withGradient)
        {
            ParticleSystem.MinMaxGradient g = new ParticleSystem.MinMaxGradient();
            g.mode = (ParticleSystemGradientMode)mode;
            g.colorMin = min;
            g.colorMax = max;
            if (withGradient)
            {
                Gradient red = new Gradient();
                red.SetKeys(new GradientColorKey[] { new GradientColorKey(new Color(1, 0, 0, 1), 0), new GradientColorKey(new Color(1, 0, 0, 1), 1) },
                            new GradientAlphaKey[] { new GradientAlphaKey(1, 0), new GradientAlphaKey(1, 1) });
                g.gradientMin = red;
                g.gradientMax = red;
            }
            ParticleSystem.ColorOverLifetimeModule color = s.colorOverLifetime;
            color.color = g;
        }

        public static string ReadColor(ParticleSystem s)
        {
            ParticleSystem.MinMaxGradient g = s.colorOverLifetime.color;
            Color c = g.colorMax;
            return (int)g.mode + " " + F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a) + " " + (g.gradientMax == null ? "null" : "gradient");
        }

        // A module struct made by the script itself.
        public static string Orphan()
        {
            ParticleSystem.SizeBySpeedModule size = new ParticleSystem.SizeBySpeedModule();
            ParticleSystem.LimitVelocityOverLifetimeModule limit = new ParticleSystem.LimitVelocityOverLifetimeModule();
            Vector2 range = size.range;
            ParticleSystem.MinMaxCurve x;
            return size.enabled + " " + F(range.x) + " " + F(range.y) + " " + F(limit.dampen) + " | " + Caught(() => x = size.x) + " | " +
                   Caught(() => size.enabled = true) + " | " + Caught(() => limit.dampen = 1.0f);
        }

        // One setter per kind on a real system.
        public static void SetSome(ParticleSystem s)
        {
            ParticleSystem.LimitVelocityOverLifetimeModule limit = s.limitVelocityOverLifetime;
            limit.dampen = -1.0f;
            ParticleSystem.InheritVelocityModule inherit = s.inheritVelocity;
            inherit.mode = (ParticleSystemInheritVelocityMode)7;
            ParticleSystem.RotationOverLifetimeModule rotation = s.rotationOverLifetime;
            rotation.z = new ParticleSystem.MinMaxCurve(0.75f);
            ParticleSystem.ColorBySpeedModule bySpeed = s.colorBySpeed;
            bySpeed.range = new Vector2(2, 3);
            ParticleSystem.ExternalForcesModule external = s.externalForces;
            external.multiplier = 4.0f;
        }
        public static bool EnabledOfVelocity(ParticleSystem s) { return s.velocityOverLifetime.enabled; }
        public static void EnableVelocity(ParticleSystem s, bool value)
        {
            ParticleSystem.VelocityOverLifetimeModule v = s.velocityOverLifetime;
            v.enabled = value;
        }
    }
}

namespace Korvi.Tests
{
    // The shape, sub-emitter, trigger, collision, emission and texture-sheet modules.
    public static class ParticleSlotModuleScripts
    {
        static string Caught(Action action)
        {
            try
            {
                action();
                return "none";
            }
            catch (Exception e)
            {
                return e.GetType().Name + (e.Message.StartsWith("Do not create") ? ": module" : "");
            }
        }

        // Module structs a script made itself.
        public static string Orphans()
        {
            ParticleSystem.ShapeModule shape = new ParticleSystem.ShapeModule();
            ParticleSystem.CollisionModule collision = new ParticleSystem.CollisionModule();
            ParticleSystem.TriggerModule trigger = new ParticleSystem.TriggerModule();
            ParticleSystem.SubEmittersModule sub = new ParticleSystem.SubEmittersModule();
            ParticleSystem.EmissionModule emission = new ParticleSystem.EmissionModule();
            ParticleSystem.TextureSheetAnimationModule sheet = new ParticleSystem.TextureSheetAnimationModule();
            Vector3 box = shape.box;
            ParticleSystem.MinMaxCurve c;
            return (int)shape.shapeType + " " + box.x + " " + box.y + " " + box.z + " " + (shape.mesh == null) + " " + collision.maxPlaneCount + " " +
                   trigger.maxColliderCount + " " + sheet.numTilesX + " " + emission.burstCount + " | " + Caught(() => c = collision.dampen) + " " +
                   Caught(() => shape.radius = 2) + " " + Caught(() => collision.SetPlane(0, null)) + " " + Caught(() => collision.GetPlane(0)) + " " +
                   Caught(() => trigger.SetCollider(0, null)) + " " + Caught(() => sub.birth0 = null) + " " + Caught(() => c = sheet.startFrame) + " " +
                   Caught(() => emission.SetBursts(new ParticleSystem.Burst[2])) + " " + Caught(() => emission.GetBursts(new ParticleSystem.Burst[2])) + " " +
                   Caught(() => c = emission.rate);
        }

        // Planes and colliders by index; the answers: which slots hold the transform.
        public static string Slots(ParticleSystem s, Transform t, Component collider)
        {
            ParticleSystem.CollisionModule collision = s.collision;
            collision.SetPlane(7, t);
            ParticleSystem.TriggerModule trigger = s.trigger;
            trigger.SetCollider(9, collider);
            trigger.SetCollider(0, collider);
            trigger.SetCollider(0, null);
            return (collision.GetPlane(5) == t) + " " + (collision.GetPlane(6) == t) + " " + (collision.GetPlane(-3) == null) + " " +
                   (trigger.GetCollider(5) == collider) + " " + (trigger.GetCollider(0) == null);
        }

        public static string SubEmitters(ParticleSystem s, ParticleSystem child)
        {
            ParticleSystem.SubEmittersModule sub = s.subEmitters;
            sub.birth1 = child;
            typeof(ParticleSystem.SubEmittersModule).GetMethod("SetDeath", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
                .Invoke(null, new object[] { s, 2, child });
            object beyond = typeof(ParticleSystem.SubEmittersModule).GetMethod("GetBirth", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
                .Invoke(null, new object[] { s, -1 });
            return (sub.birth1 == child) + " " + (sub.birth0 == null) + " " + (beyond == null);
        }

        public static string CollisionValues(ParticleSystem s)
        {
            ParticleSystem.CollisionModule collision = s.collision;
            collision.collidesWith = -1;
            collision.sendCollisionMessages = true;
            collision.bounce = new ParticleSystem.MinMaxCurve(0.25f);
            return collision.collidesWith.value + " " + collision.sendCollisionMessages + " " + collision.bounce.constant;
        }

        // count bursts (time i, counts 10 i and 40000) handed over with size; then the count.
        public static int SetBursts(ParticleSystem s, int count, int size)
        {
            ParticleSystem.Burst[] bursts = count < 0 ? null : new ParticleSystem.Burst[count];
            for (int i = 0; i < count; ++i)
                bursts[i] = new ParticleSystem.Burst(i, (short)(10 * i), unchecked((short)40000));
            ParticleSystem.EmissionModule emission = s.emission;
            emission.SetBursts(bursts, size);
            return emission.burstCount;
        }

        // The bursts read into an array of length that holds time -1 beforehand.
        public static string GetBursts(ParticleSystem s, int length)
        {
            ParticleSystem.Burst[] bursts = new ParticleSystem.Burst[length];
            for (int i = 0; i < length; ++i)
                bursts[i].time = -1;
            int n = s.emission.GetBursts(bursts);
            string text = n.ToString();
            foreach (ParticleSystem.Burst b in bursts)
                text += " " + b.time + ":" + b.minCount + ":" + (ushort)b.maxCount;
            return text;
        }

        public static int CycleCount(ParticleSystem s) { return s.textureSheetAnimation.cycleCount; }
        public static string SheetValues(ParticleSystem s)
        {
            int mask = (int)s.textureSheetAnimation.uvChannelMask;
            ParticleSystem.TextureSheetAnimationModule sheet = s.textureSheetAnimation;
            sheet.cycleCount = 3;
            sheet.uvChannelMask = (UVChannelFlags)0x30;
            sheet.numTilesX = 0;
            sheet.rowIndex = 99;
            return mask + " " + (int)sheet.uvChannelMask + " " + sheet.numTilesX + " " + sheet.rowIndex;
        }
    }
}

namespace Korvi.Tests
{
    public static class ParticleHierarchyScripts
    {
        public static string SetPlayOnAwake(ParticleSystem s, bool value)
        {
            s.playOnAwake = value;
            return s.playOnAwake.ToString();
        }

        public static string SetShapeMesh(ParticleSystem s, Mesh mesh)
        {
            var shape = s.shape;
            shape.mesh = mesh;
            return (shape.mesh == mesh).ToString();
        }
    }

    public static class ParticleRendererScripts
    {
        public static string Modes(ParticleSystemRenderer r)
        {
            r.renderMode = (ParticleSystemRenderMode)(-1);
            r.sortMode = (ParticleSystemSortMode)65537;
            r.pivot = new Vector3(1, 2, 3);
            return (int)r.renderMode + " " + (int)r.sortMode + " " + r.pivot.z;
        }

        // Meshes handed over: count new meshes with size; then the slot count,
        // whether mesh is the first and how many GetMeshes gives into an array of 4.
        public static string SetMeshes(ParticleSystemRenderer r, int count, int size)
        {
            Mesh[] meshes = new Mesh[count];
            for (int i = 0; i < count; ++i)
                meshes[i] = new Mesh();
            r.SetMeshes(meshes, size);
            Mesh[] back = new Mesh[4];
            int n = r.GetMeshes(back);
            return r.meshCount + " " + (count > 0 ? (r.mesh == meshes[0]).ToString() : (r.mesh == null).ToString()) + " " + n + " " +
                   (n > 0 && back[0] == meshes[0]) + " " + r.GetMeshes(null);
        }

        // Slots A, -, B, -: GetMeshes fills element 0, leaves element 1.
        public static string Gapped(ParticleSystemRenderer r)
        {
            Mesh a = new Mesh(), b = new Mesh(), kept = new Mesh();
            r.SetMeshes(new Mesh[] { a, null, b, null });
            Mesh[] back = new Mesh[] { null, kept, null, null };
            int n = r.GetMeshes(back);
            return r.meshCount + " " + n + " " + (back[0] == a) + " " + (back[1] == kept);
        }
    }
}

namespace Korvi.Tests
{
    public static class ParticleEventScripts
    {
        static System.Collections.Generic.List<ParticleSystem.Particle> s_List = new System.Collections.Generic.List<ParticleSystem.Particle>();

        // Trigger particles of the type into a list that held three items; the answer and the list's count.
        public static string TriggerParticles(ParticleSystem s, int type)
        {
            s_List.Clear();
            for (int i = 0; i < 3; ++i)
                s_List.Add(new ParticleSystem.Particle());
            int n = s.GetTriggerParticles((ParticleSystemTriggerEventType)type, s_List);
            return n + " " + s_List.Count;
        }
        public static void SetTriggerParticles(ParticleSystem s, int type, int offset, int count)
        {
            s.SetTriggerParticles((ParticleSystemTriggerEventType)type, s_List, offset, count);
        }
        public static string Colliders(int instanceID)
        {
            object collider = typeof(ParticleCollisionEvent).GetMethod("InstanceIDToCollider", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
                .Invoke(null, new object[] { instanceID });
            Component component = (Component)typeof(ParticleCollisionEvent).GetMethod("InstanceIDToColliderComponent", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
                .Invoke(null, new object[] { instanceID });
            return (collider == null ? "null" : "collider") + " " + (component == null ? "null" : component.GetType().Name);
        }
        public static string CollisionEvents(ParticleSystem s, GameObject go)
        {
            System.Collections.Generic.List<ParticleCollisionEvent> events = new System.Collections.Generic.List<ParticleCollisionEvent>();
            int n = s.GetCollisionEvents(go, events);
            return n + " " + events.Count + " " + s.GetSafeCollisionEventSize();
        }
    }
}

namespace Korvi.Tests
{
    // On a particle system: inside its trigger message it reads the inside
    // particles, ends the first one's life and writes them back.
    public class ParticleTriggerRecorder : DozuZerorarod
    {
        public static string s_Journal = "";
        System.Collections.Generic.List<ParticleSystem.Particle> m_Inside = new System.Collections.Generic.List<ParticleSystem.Particle>();

        void OnParticleTrigger()
        {
            ParticleSystem s = GetComponent<ParticleSystem>();
            int n = s.GetTriggerParticles(ParticleSystemTriggerEventType.Inside, m_Inside);
            if (n > 0)
            {
                ParticleSystem.Particle p = m_Inside[0];
                p.remainingLifetime = 0;
                m_Inside[0] = p;
                s.SetTriggerParticles(ParticleSystemTriggerEventType.Inside, m_Inside);
            }
            s_Journal += "trigger " + n + " of " + s.particleCount + ";";
        }

        public static string Outside(ParticleSystem s)
        {
            System.Collections.Generic.List<ParticleSystem.Particle> list = new System.Collections.Generic.List<ParticleSystem.Particle>();
            return s.GetTriggerParticles(ParticleSystemTriggerEventType.Inside, list) + " " + list.Count;
        }
    }
}
