// The particle modules' hot paths against plain baselines in the same run
// (the machine may be shared: pin with taskset and compare ratios):
//
// - 10^6 MinMaxCurve evaluations in each of the four modes over a three-key
//   curve (the fast two-segment form): through the generic Evaluate per
//   value, and with the mode chosen once per loop as the per-particle
//   loops do (the fast curves read directly); against AnimationCurve::Evaluate
//   of the same keys (a key search per call) and a plain Horner loop over
//   fixed cubic coefficients (the floor).
// - Placing 10^5 new particles on a 25 degree cone (the shape module's
//   Start) against a loop that draws the same points from the same generator
//   and writes the same positions and directions into the same channels; and
//   the whole start (the initial module's start values first) for scale.
// - All the incremental lifetime modules (rotation, velocity, inherited
//   velocity, force, wind, limit, rotation by speed) on 10^5 particles in one
//   step, called block by block as the component calls them, against a plain
//   loop adding a constant vector to the same velocity arrays, and memcpy of
//   those arrays (the bandwidth ceiling).
// - The initial module's update (gravity, cleared animated velocity and
//   spin) over the same particles, for scale.
// - ColorModule::Update (fixed-point gradients) on 10^5 particles against
//   the general gradient evaluation per particle.
// - The closed form of the velocity, force and rotation modules (curves of
//   three keys) over 10^5 particles against 10 incremental steps of the same
//   modules.
// - 10^6 GetFloatValue lookups through the binding's sorted table against a
//   linear scan of the same attributes.
// - World collision of 10^4 particles falling onto a world of planes (thin
//   static boxes) through the real raycast interface, in ns per particle:
//   quality 0 (every particle traced) against quality 1 with a budget of
//   1,000 rays (the rest served from the plane cache), and quality 2.
// - The trigger module over 10^4 particles and 6 sphere shapes against the
//   same swept overlaps handed to the raycast interface directly.
#include <benchmark/benchmark.h>
#include <random>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/TriggerModule.h"
#include <cstring>
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystemPropertyBinding.h"
#include <cmath>
#include <vector>
#include "Runtime/Math/Random/Random.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
    // Inputs are taken from i & 1023, so one pass of a million evaluations goes through the same
    // 1024 values again and again.
    const int kEvaluations = 1000000;
    const size_t kParticles = 100000;

    // Scales the key values only; times and slopes are the same at any scale. Scale 1 gives the
    // values 0, 1 and 0.25 at times 0, 0.4 and 1, and scale 0.5 gives 0, 0.5 and 0.125. The three
    // keys bound two segments, 0 to 0.4 and 0.4 to 1.
    void SetThreeKeys(AnimationCurve& curve, float scale)
    {
        const AnimationCurve::Keyframe keys[3] = {AnimationCurve::Keyframe(0.0F, 0.0F * scale, 1.0F, 1.0F),
                                                  AnimationCurve::Keyframe(0.4F, 1.0F * scale, 0.0F, 0.0F),
                                                  AnimationCurve::Keyframe(1.0F, 0.25F * scale, -1.0F, -1.0F)};
        curve.Assign(keys, keys + 3);
    }

    // Both curves are filled whatever the mode, so the same data stands behind all four and only
    // the state differs. The minimum curve's keys are half as high as the maximum's, and the
    // scalar is 2.
    MinMaxCurve MakeCurve(int mode)
    {
        MinMaxCurve curve(2.0F);
        SetThreeKeys(curve.GetMaxCurve(), 1.0F);
        SetThreeKeys(curve.GetMinCurve(), 0.5F);
        curve.SetState(mode);
        return curve;
    }

    void BM_MinMaxCurveEvaluate(benchmark::State& state)
    {
        const MinMaxCurve curve = MakeCurve(int(state.range(0)));
        for (auto _ : state)
        {
            float sum = 0.0F;
            for (int i = 0; i < kEvaluations; ++i)
            {
                // The mask makes t climb from 0 at i = 0 to 1 at i = 1023 and start over at i =
                // 1024, so both ends of the curve are included.
                const float t = float(i & 1023) * (1.0F / 1023.0F);
                // The last argument runs against t, so the blend between the two curves changes
                // with each call as well.
                sum += Evaluate(curve, t, 1.0F - t);
            }
            // Without a use of the sum the compiler could drop the whole loop.
            benchmark::DoNotOptimize(sum);
        }
        // Makes the report show evaluations per second, which can be compared directly with the
        // other curve benchmarks.
        state.SetItemsProcessed(state.iterations() * kEvaluations);
    }
    BENCHMARK(BM_MinMaxCurveEvaluate)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

    // The mode chosen once: 0 the scalar, 1 the max fast curve, 2 both fast
    // curves mixed, 3 the two constants mixed.
    void BM_MinMaxCurveModeLoop(benchmark::State& state)
    {
        const int mode = int(state.range(0));
        const MinMaxCurve curve = MakeCurve(mode);
        // References into curve, which outlives the loop. Reading the polynomials through them
        // skips the mode test that Evaluate would make for each value.
        const OptimizedPolynomialCurve& hiCurve = curve.GetPolyMax();
        const OptimizedPolynomialCurve& loCurve = curve.GetPolyMin();
        // The two constants are each curve's first key value times the scalar, worked out once
        // before timing.
        const float lo = curve.GetScalar() * curve.GetMinCurve().GetKey(0).value, hi = curve.GetScalar() * curve.GetMaxCurve().GetKey(0).value;
        for (auto _ : state)
        {
            float sum = 0.0F;
            // The switch runs once per million values, so its cost vanishes in the total.
            switch (mode)
            {
                case kMMCScalar:
                    for (int i = 0; i < kEvaluations; ++i)
                        sum += curve.GetScalar();
                    break;
                case kMMCCurve:
                    for (int i = 0; i < kEvaluations; ++i)
                        sum += hiCurve.Evaluate(float(i & 1023) * (1.0F / 1023.0F));
                    break;
                case kMMCTwoCurves:
                    for (int i = 0; i < kEvaluations; ++i)
                    {
                        const float t = float(i & 1023) * (1.0F / 1023.0F);
                        // The maximum curve has weight 1 - t, the same number the generic
                        // benchmark passes as its blend argument. At t = 0.25 the mix is a quarter
                        // of the minimum and three quarters of the maximum.
                        sum += loCurve.Evaluate(t) * t + hiCurve.Evaluate(t) * (1.0F - t);
                    }
                    break;
                default:
                    for (int i = 0; i < kEvaluations; ++i)
                    {
                        const float r = float(i & 1023) * (1.0F / 1023.0F);
                        sum += lo * (1.0F - r) + hi * r;
                    }
                    break;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kEvaluations);
    }
    BENCHMARK(BM_MinMaxCurveModeLoop)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

    void BM_AnimationCurveEvaluate(benchmark::State& state)
    {
        AnimationCurve curve;
        // Scale 2 gives key values 0, 2 and 0.5, which equal the maximum curve's 0, 1 and 0.25
        // times the scalar of 2 that MakeCurve sets.
        SetThreeKeys(curve, 2.0F);
        for (auto _ : state)
        {
            float sum = 0.0F;
            for (int i = 0; i < kEvaluations; ++i)
            {
                const float t = float(i & 1023) * (1.0F / 1023.0F);
                sum += curve.Evaluate(t);
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kEvaluations);
    }
    BENCHMARK(BM_AnimationCurveEvaluate)->Unit(benchmark::kMillisecond);

    void BM_HornerBaseline(benchmark::State& state)
    {
        // The volatile reads keep the compiler from folding the coefficients into the loop. They
        // are copied to plain locals first, so the loop itself does no volatile loads.
        volatile float coefficients[4] = {1.5F, -2.0F, 0.75F, 0.1F};
        const float a = coefficients[0], b = coefficients[1], c = coefficients[2], d = coefficients[3];
        for (auto _ : state)
        {
            float sum = 0.0F;
            for (int i = 0; i < kEvaluations; ++i)
            {
                const float t = float(i & 1023) * (1.0F / 1023.0F);
                // Three multiplications and three additions per value. For t = 0.5 the steps are
                // -1.25, then 0.125, then 0.1625.
                sum += ((a * t + b) * t + c) * t + d;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kEvaluations);
    }
    BENCHMARK(BM_HornerBaseline)->Unit(benchmark::kMillisecond);

    // The emitter shared by the three cone benchmarks. Capacity is reserved up front, so that
    // growing to kParticles inside a timed loop needs no new memory.
    struct ConeSetup
    {
        ConeSetup()
        {
            shape.type = ShapeModule::kCone;
            shape.angle = 25.0F;
            particles.array_reserve(kParticles);
        }
        ParticleSystemReadOnlyState readOnly;
        ParticleSystemState state;
        ParticleSystemParticles particles;
        InitialModule initial;
        ShapeModule shape;
    };

    void BM_EmitFromCone(benchmark::State& benchState)
    {
        ConeSetup s;
        for (auto _ : benchState)
        {
            // Emptying and refilling the arrays makes all the particles new again. Both resizes
            // are inside the timing.
            s.particles.array_resize(0);
            s.particles.array_resize(kParticles);
            // The start values go in first because the shape module then works on the positions
            // and velocities they leave.
            s.initial.Start(s.readOnly, s.particles, Matrix4x4f::identity, 0, 0.5F);
            s.shape.Start(s.readOnly, s.state, s.particles, Matrix4x4f::identity, 0, false);
            benchmark::DoNotOptimize(s.particles.position.x.data());
        }
        benchState.SetItemsProcessed(benchState.iterations() * kParticles);
    }
    BENCHMARK(BM_EmitFromCone)->Unit(benchmark::kMillisecond);

    void BM_ShapeStartCone(benchmark::State& benchState)
    {
        ConeSetup s;
        s.particles.array_resize(kParticles);
        // Runs once, outside the timing, to fill the channels that the loop below does not reset.
        s.initial.Start(s.readOnly, s.particles, Matrix4x4f::identity, 0, 0.5F);
        for (auto _ : benchState)
        {
            // Start changes positions and velocities in place. They are put back to the origin and
            // the z axis with the clock stopped, so each iteration begins from the same input.
            benchState.PauseTiming();
            for (size_t i = 0; i < kParticles; ++i)
            {
                s.particles.position.assign(i, Vector3f::zero);
                s.particles.velocity.assign(i, Vector3f::zAxis);
            }
            benchState.ResumeTiming();
            s.shape.Start(s.readOnly, s.state, s.particles, Matrix4x4f::identity, 0, false);
            benchmark::DoNotOptimize(s.particles.position.x.data());
        }
        benchState.SetItemsProcessed(benchState.iterations() * kParticles);
    }
    BENCHMARK(BM_ShapeStartCone)->Unit(benchmark::kMillisecond);

    void BM_ConeLoopBaseline(benchmark::State& benchState)
    {
        ConeSetup s;
        s.particles.array_resize(kParticles);
        // 25 degrees is about 0.436 radians, with a sine of about 0.423 and a cosine of about
        // 0.906.
        const float alpha = 25.0F * 3.14159265F / 180.0F;
        const float sinA = std::sin(alpha), cosA = std::cos(alpha), radius = 1.0F;
        // Created outside the loop, so later iterations continue the sequence and do not repeat
        // the first one's points.
        Rand rand(0);
        for (auto _ : benchState)
        {
            for (size_t i = 0; i < kParticles; ++i)
            {
                // Two draws per particle, the angle before the radius. Swapping them would turn
                // the same sequence into different points.
                const float phi = RangedRandom(rand, 0.0F, kRandomTwoPi);
                // The square root spreads points evenly over the disc's area. A draw of 0.25 gives
                // radius 0.5, so a quarter of the points fall in the inner half, which holds a
                // quarter of the area.
                const float rho = std::pow(RangedRandom(rand, 0.0F, 1.0F), 0.5F);
                const float px = std::cos(phi) * rho, py = std::sin(phi) * rho;
                // The tilt grows with the distance from the axis: straight along z in the centre,
                // and the full 25 degrees at the rim.
                const Vector3f direction(sinA * px, sinA * py, cosA);
                s.particles.position.assign(i, Vector3f(radius * px, radius * py, 0.0F));
                // The direction has length 1 only at the rim and about 0.906 in the centre, so it
                // has to be normalised. The constant z part keeps the length above zero.
                s.particles.velocity.assign(i, direction / Magnitude(direction));
            }
            benchmark::DoNotOptimize(s.particles.position.x.data());
        }
        benchState.SetItemsProcessed(benchState.iterations() * kParticles);
    }
    BENCHMARK(BM_ConeLoopBaseline)->Unit(benchmark::kMillisecond);
}

// ---- Lifetime modules -----------------------------------------------------------

namespace
{
    // Particles, emitter state and one of each incremental module, configured once for all the
    // lifetime benchmarks. The state points at the zones member, so an object of this type must
    // not be copied or moved: the copy would still point into the original.
    struct LifetimeSet
    {
        LifetimeSet()
        {
            // Comes before the resize so that the rotational speed channels exist and have their
            // full length when the loop writes to them.
            p.SetUsesRotationalSpeed();
            p.array_resize(kParticles);
            for (size_t i = 0; i < kParticles; ++i)
            {
                // Runs from 0 to 0.999 and repeats every 1000 particles. Particle 1500 gets 0.5,
                // which means position (0.5, 0, -0.5), velocity (4, 1, 0) and an age of 50
                // percent.
                const float f = float(i % 1000) * 0.001F;
                p.position.assign(i, Vector3f(f, 0.0F, -f));
                p.velocity.assign(i, Vector3f(f * 8.0F, 1.0F, 0.0F));
                p.animatedVelocity.assign(i, Vector3f::zero);
                p.rotation[2][i] = 0.0F;
                p.rotationalSpeed[2][i] = 0.0F;
                p.color[i] = ColorRGBA32(255, 200, 100, 255);
                // Multiplying by an odd number modulo 2^32 maps no two indices to the same value,
                // so the seeds are all distinct while neighbours are far apart.
                p.randomSeed[i] = uint32_t(i) * 2654435761u;
                p.agePercent[i] = f * 100.0F;
                // The stored value is an inverse, so 0.5 means a lifetime of 2.
                p.invStartLifetime[i] = 0.5F;
            }
            readOnly.moveWithTransform = false;
            state.emitterVelocity = Vector3f(1.0F, 0.0F, 0.0F);
            state.bounds = MinMaxAABB(Vector3f(-10.0F, -10.0F, -10.0F), Vector3f(10.0F, 10.0F, 10.0F));
            // The two entries differ in their third field, 0 and 1, so the wind module meets both
            // values in the same step.
            zones[0] = {Vector3f::zero, Vector3f(1.0F, 0.0F, 0.0F), 0, 5.0F, 1.0F};
            zones[1] = {Vector3f(0.0F, 3.0F, 0.0F), Vector3f::zero, 1, 5.0F, 2.0F};
            // Borrowed, not owned; the destructor takes the pointer back out.
            state.windCache = zones;
            state.windCacheCount = 2;
            // Curves over the age (three keys, fast forms), as closed-form
            // systems use instead of stepping.
            SetThreeKeys(velocity.y.GetMaxCurve(), 1.0F);
            // Only the y axis gets a curve. The x and z axes keep the module's defaults, here and
            // in the force module.
            velocity.y.SetState(kMMCCurve);
            velocity.y.SetScalar(2.0F);
            SetThreeKeys(force.y.GetMaxCurve(), 1.0F);
            force.y.SetState(kMMCCurve);
            // Multiplies the curve's values, so the keys stand for 0, -10 and -2.5 at the start,
            // at 40 percent and at the end of the age.
            force.y.SetScalar(-10.0F);
            SetThreeKeys(rotation.curves.curve.GetMaxCurve(), 1.0F);
            rotation.curves.curve.SetState(kMMCCurve);
            inherit.m_Mode = InheritVelocityModule::kCurrent;
            inherit.m_Curve.SetScalar(0.5F);
            // The velocities built above have speeds from 1 to about 8.05 and pass 3 from f =
            // 0.354 upwards, so the first step has particles on both sides of the limit.
            limit.magnitude.SetScalar(3.0F);
            limit.dampen = 0.5F;
            // Wide enough for the highest starting speed of about 8.05.
            rotationBySpeed.range = Vector2f(0.0F, 10.0F);
        }
        // Clears the borrowed pointer before the members are destroyed, so the state's own
        // destructor finds no array that it does not own.
        ~LifetimeSet() { state.windCache = nullptr; }
        // As the component's pre-simulation stage calls them: every module
        // on one block of particles before the next block.
        void Step(float dt)
        {
            // Blocks keep one stretch of particles in the cache while all seven modules go over
            // it. The order inside a block matters: the limit comes after the modules that change
            // velocity, and rotation by speed comes last, after the limit has had its say. Only
            // force, wind and limit take the time step.
            ParticleLanes::ForEachModuleBlock(0, kParticles, [&](size_t from, size_t to) {
                rotation.Update(readOnly, state, p, 0.0F, from, to);
                velocity.Update(readOnly, state, p, from, to);
                inherit.Update(readOnly, state, p, from, to);
                force.Update(readOnly, state, p, from, to, dt);
                wind.Update(readOnly, state, p, from, to, dt);
                limit.Update(readOnly, state, p, from, to, dt);
                rotationBySpeed.Update(readOnly, state, p, 0.0F, from, to);
            });
        }
        ParticleSystemParticles p;
        ParticleSystemReadOnlyState readOnly;
        ParticleSystemState state;
        ParticleSystemWindZoneEntry zones[2];
        RotationModule rotation;
        VelocityModule velocity;
        InheritVelocityModule inherit;
        ForceModule force;
        ExternalForcesModule wind;
        ClampVelocityModule limit;
        RotationBySpeedModule rotationBySpeed;
    };

    void BM_AllIncrementalModules(benchmark::State& benchState)
    {
        LifetimeSet s;
        for (auto _ : benchState)
        {
            // Nothing is reset between iterations, so each step goes on from the velocities and
            // spins the last one left.
            s.Step(0.02F);
            // Tells the compiler that all memory may be read here, so the writes to the particle
            // arrays count as used.
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_AllIncrementalModules)->Unit(benchmark::kMillisecond);

    // The initial module's share of the stage (gravity, the animated
    // velocity and spin cleared), for scale.
    void BM_InitialModuleUpdate(benchmark::State& benchState)
    {
        LifetimeSet s;
        InitialModule initial;
        initial.gravityModifier = 0.5F;
        for (auto _ : benchState)
        {
            // The same block walk as LifetimeSet::Step, so this time can be set beside that of the
            // incremental modules.
            ParticleLanes::ForEachModuleBlock(0, kParticles, [&](size_t from, size_t to) {
                initial.Update(s.readOnly, s.state, s.p, from, to, 0.02F, true);
            });
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_InitialModuleUpdate)->Unit(benchmark::kMillisecond);

    void BM_ConstantVectorAddBaseline(benchmark::State& benchState)
    {
        LifetimeSet s;
        const Vector3f add(0.0F, -0.2F, 0.01F);
        for (auto _ : benchState)
        {
            // __restrict promises that the three arrays do not overlap, which lets the compiler
            // vectorise the loop without checks for aliasing.
            float* __restrict x = s.p.velocity.x.data();
            float* __restrict y = s.p.velocity.y.data();
            float* __restrict z = s.p.velocity.z.data();
            for (size_t i = 0; i < kParticles; ++i)
            {
                x[i] += add.x;
                y[i] += add.y;
                z[i] += add.z;
            }
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_ConstantVectorAddBaseline)->Unit(benchmark::kMillisecond);

    void BM_MemcpyVelocityArrays(benchmark::State& benchState)
    {
        LifetimeSet s;
        // Allocated before the loop, so only the copying is timed.
        std::vector<float> out(kParticles * 3);
        for (auto _ : benchState)
        {
            // Each array is 400,000 bytes, so an iteration moves 1.2 MB. The copies lie end to end
            // in out, with y starting at element 100,000 and z at element 200,000.
            std::memcpy(out.data(), s.p.velocity.x.data(), kParticles * sizeof(float));
            std::memcpy(out.data() + kParticles, s.p.velocity.y.data(), kParticles * sizeof(float));
            std::memcpy(out.data() + 2 * kParticles, s.p.velocity.z.data(), kParticles * sizeof(float));
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MemcpyVelocityArrays)->Unit(benchmark::kMillisecond);

    // The colour keys sit at 0, 0.6 and 1 and the alpha keys at 0 and 1, so the two tracks change
    // segment at different times. A linear blend at time 0.3 gives green 0.5 and alpha 0.7. Both
    // colour benchmarks use this one gradient.
    ColorModule MakeColorModule()
    {
        ColorModule m;
        const GradientNEW::ColorKey colours[] = {GradientNEW::ColorKey(ColorRGBAf(1.0F, 1.0F, 0.0F, 1.0F), 0.0F),
                                                 GradientNEW::ColorKey(ColorRGBAf(1.0F, 0.0F, 0.0F, 1.0F), 0.6F),
                                                 GradientNEW::ColorKey(ColorRGBAf(0.2F, 0.0F, 0.5F, 1.0F), 1.0F)};
        GradientNEW::AlphaKey alphas[2];
        alphas[0].m_Alpha = 1.0F;
        alphas[0].m_Time = 0.0F;
        alphas[1].m_Alpha = 0.0F;
        alphas[1].m_Time = 1.0F;
        m.gradient.maxGradient.SetKeys(colours, 3, alphas, 2);
        return m;
    }

    void BM_ColorModuleUpdate(benchmark::State& benchState)
    {
        LifetimeSet s;
        const ColorModule m = MakeColorModule();
        // White is the neutral start for a multiplied tint. The array is filled once and carried
        // through all iterations.
        std::vector<ColorRGBA32> colours(kParticles, ColorRGBA32(255, 255, 255, 255));
        for (auto _ : benchState)
        {
            m.Update(s.p, colours.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_ColorModuleUpdate)->Unit(benchmark::kMillisecond);

    void BM_GradientEvaluateBaseline(benchmark::State& benchState)
    {
        LifetimeSet s;
        const ColorModule m = MakeColorModule();
        std::vector<ColorRGBA32> colours(kParticles, ColorRGBA32(255, 255, 255, 255));
        for (auto _ : benchState)
        {
            // Ages are stored as percentages and gradient keys in 0 to 1, hence the factor of
            // 0.01: an age of 50 is looked up at 0.5.
            for (size_t i = 0; i < kParticles; ++i)
                colours[i] *= m.gradient.maxGradient.Evaluate(s.p.agePercent[i] * 0.01F);
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_GradientEvaluateBaseline)->Unit(benchmark::kMillisecond);

    void BM_ClosedFormModules(benchmark::State& benchState)
    {
        LifetimeSet s;
        for (auto _ : benchState)
        {
            // These calls take no time step. The result follows from each particle's age, so one
            // call per module replaces a whole run of steps.
            s.velocity.UpdateProcedural(s.readOnly, s.state, s.p);
            s.force.UpdateProcedural(s.readOnly, s.state, s.p);
            s.rotation.UpdateProcedural(s.state, s.p, 0.0F);
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_ClosedFormModules)->Unit(benchmark::kMillisecond);

    void BM_TenIncrementalStepsOfTheSameModules(benchmark::State& benchState)
    {
        LifetimeSet s;
        for (auto _ : benchState)
        {
            // Ten steps of 0.02 cover 0.2 of simulated time. Each module goes over all particles
            // in one call and not in blocks, which makes 30 full passes per iteration, in the same
            // module order as in Step.
            for (int k = 0; k < 10; ++k)
            {
                s.rotation.Update(s.readOnly, s.state, s.p, 0.0F, 0, kParticles);
                s.velocity.Update(s.readOnly, s.state, s.p, 0, kParticles);
                s.force.Update(s.readOnly, s.state, s.p, 0, kParticles, 0.02F);
            }
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_TenIncrementalStepsOfTheSameModules)->Unit(benchmark::kMillisecond);

    // Lookups walk the registered attributes in a scattered order.
    std::vector<uint32_t> LookupOrder(const ParticleModulePropertyMap& table)
    {
        // The keys come out in the table's own order, which a lookup loop should not follow
        // because that would make the accesses too regular.
        std::vector<uint32_t> keys;
        for (const auto& entry : table)
            keys.push_back(entry.first);
        std::vector<uint32_t> order;
        // Steps through the keys 37 at a time, wrapping round: with 100 keys it visits 0, 37, 74,
        // 11 and so on. The table must not be empty, since its size is the divisor. Each key gets
        // its turn only if there are at most 1024 of them and their number is not a multiple of
        // 37. The fixed length of 1024 lets callers wrap with a mask.
        for (size_t i = 0; i < 1024; ++i)
            order.push_back(keys[(i * 37u) % keys.size()]);
        return order;
    }

    void BM_BindingGetFloatValue(benchmark::State& benchState)
    {
        const ParticleSystemPropertyBinding binding;
        // Prepared before timing, so the loop pays for the lookup, a masked index and an addition.
        const std::vector<uint32_t> order = LookupOrder(binding.GetProperties());
        for (auto _ : benchState)
        {
            int sum = 0;
            for (int i = 0; i < kEvaluations; ++i)
                sum += binding.GetClassIDForAttribute(order[size_t(i) & 1023]);
            benchmark::DoNotOptimize(sum);
        }
    }
    BENCHMARK(BM_BindingGetFloatValue)->Unit(benchmark::kMillisecond);

    void BM_LinearScanBaseline(benchmark::State& benchState)
    {
        const ParticleSystemPropertyBinding binding;
        const std::vector<uint32_t> order = LookupOrder(binding.GetProperties());
        // The same keys in one contiguous array, in the table's order, so the scan is as cheap as
        // a linear search can reasonably be.
        std::vector<std::pair<uint32_t, int>> flat;
        for (const auto& entry : binding.GetProperties())
            flat.push_back(std::make_pair(entry.first, entry.second.valueType));
        for (auto _ : benchState)
        {
            int sum = 0;
            for (int i = 0; i < kEvaluations; ++i)
            {
                const uint32_t key = order[size_t(i) & 1023];
                // Every searched key was taken from this table, so the scan always ends in a hit.
                // Its cost grows with the position of the key, and the break keeps entries behind
                // it from being touched.
                for (const auto& e : flat)
                    if (e.first == key)
                    {
                        sum += e.second;
                        break;
                    }
            }
            benchmark::DoNotOptimize(sum);
        }
    }
    BENCHMARK(BM_LinearScanBaseline)->Unit(benchmark::kMillisecond);

    // ---- Collision and trigger against the 3D world -----------------------------

    struct PhysicsWorld
    {
        // The order of the steps counts: engine startup before any object is produced, both
        // managers in the context and the physics manager awake before the first collider is
        // added.
        PhysicsWorld()
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            GameObject::InitializeMessageHandlers();
            time = static_cast<TimeManager*>(Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            // Entered into the context before the physics manager is even created, so the time
            // manager can be found from then on.
            SetManagerPtrInContext(ManagerContext::kTimeManager, time);
            manager = static_cast<PhysicsManager*>(Object::Produce(PhysicsManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kPhysicsManager, manager);
            manager->AwakeFromLoad(kDefaultAwakeFromLoad);
            // A floor and four walls around the 20 x 20 field the particles fall on.
            const Vector3f positions[] = {Vector3f(0, -0.5F, 0), Vector3f(10.5F, 5, 0), Vector3f(-10.5F, 5, 0), Vector3f(0, 5, 10.5F),
                                          Vector3f(0, 5, -10.5F)};
            // Full extents, paired by index with the positions. The floor is 1 thick and centred
            // at -0.5, so its top is at y = 0. The walls are 1 thick and centred 10.5 out, so
            // their inner faces are at 10, and they reach from y = 0 to 10.
            const Vector3f sizes[] = {Vector3f(21, 1, 21), Vector3f(1, 10, 21), Vector3f(1, 10, 21), Vector3f(21, 10, 1), Vector3f(21, 10, 1)};
            for (int i = 0; i < 5; ++i)
            {
                GameObject& g = CreateGameObject("Plane", "Transform", nullptr);
                g.GetComponentTransform().SetPosition(positions[i]);
                static_cast<BoxCollider*>(AddComponent(g, "BoxCollider"))->SetSize(sizes[i]);
            }
            for (int i = 0; i < 6; ++i)
            {
                GameObject& g = CreateGameObject("Shape", "Transform", nullptr);
                // The centres lie at x = -7.5, -4.5, -1.5, 1.5, 4.5 and 7.5. With radius 1 that
                // leaves a gap of 1 between neighbours, and at height 1 each sphere just touches
                // the floor's top.
                g.GetComponentTransform().SetPosition(Vector3f(-7.5F + 3.0F * float(i), 1.0F, 0.0F));
                SphereCollider& sphere = *static_cast<SphereCollider*>(AddComponent(g, "SphereCollider"));
                sphere.SetRadius(1.0F);
                sphere.SetIsTrigger(true);
                // Plain pointers for the trigger benchmarks; the colliders belong to their game
                // objects, and nothing here deletes them.
                shapes[i] = &sphere;
            }
        }
        TimeManager* time = nullptr;
        PhysicsManager* manager = nullptr;
        Collider* shapes[6] = {};
    };

    PhysicsWorld& GetPhysicsWorld()
    {
        // The managers and the scene are set up on first use and only once, then shared by the
        // collision and trigger benchmarks.
        static PhysicsWorld world;
        return world;
    }

    const size_t kCollidingParticles = 10000;

    // 10^4 particles over the field, falling at 2 units a second, some of
    // them crossing the floor's contact height in this step.
    void FallingParticles(ParticleSystemParticles& p)
    {
        p.array_resize(kCollidingParticles);
        // With a fixed seed each call builds the same field, so separate particle sets start out
        // identical.
        std::mt19937 random(11);
        // Half a unit short of the walls' inner faces at 10, so within a step of 0.02 the
        // particles meet the floor and not a wall.
        std::uniform_real_distribution<float> u(-9.5F, 9.5F);
        for (size_t i = 0; i < kCollidingParticles; ++i)
        {
            // Heights go from 0.02 to 0.118 in steps of 0.002. Traced back over a step of 0.02, as
            // the overlap baseline does, particle 0 came down from 0.06 to 0.02 and passed 0.05,
            // half its size, while particle 49 came from 0.158 to 0.118 and stayed above it.
            p.position.assign(i, Vector3f(u(random), 0.02F + 0.002F * float(i % 50), u(random)));
            p.velocity.assign(i, Vector3f(0.3F, -2.0F, 0.1F));
            p.animatedVelocity.assign(i, Vector3f::zero);
            p.size[0][i] = 0.1F;
            p.rotation[2][i] = 0.0F;
            p.color[i] = ColorRGBA32(255, 255, 255, 255);
            p.randomSeed[i] = uint32_t(i);
            p.agePercent[i] = 10.0F;
            p.invStartLifetime[i] = 0.2F;
        }
    }

    void BM_WorldCollision(benchmark::State& benchState)
    {
        // Called only for its effect: the physics world must exist before the module casts its
        // first ray.
        GetPhysicsWorld();
        const int quality = int(benchState.range(0));
        // Lives across the iterations, so anything the module keeps from one update is there for
        // the next.
        CollisionModule module;
        module.type = CollisionModule::kWorldCollision;
        module.quality = quality;
        ParticleSystemReadOnlyState readOnly;
        readOnly.moveWithTransform = false;
        ParticleSystemState state;
        // One set stays untouched as the template and the other is simulated.
        ParticleSystemParticles start, p;
        FallingParticles(start);
        FallingParticles(p);
        for (auto _ : benchState)
        {
            // Back to the same falling field (a copy of the channels) each time.
            p.array_assign(start);
            // Set anew for each step, so no iteration runs on what an earlier one left over.
            // Quality 0 gets one ray per particle, 10,000 in all; the other two get 1,000, or one
            // for every ten particles.
            state.rayBudget = quality == 0 ? int(kCollidingParticles) : 1000;
            module.Update(readOnly, state, p, 0, 0.02F);
            benchmark::DoNotOptimize(p.velocity.y[0]);
        }
        // Particles a second: ns per particle is 1e9 over it.
        benchState.SetItemsProcessed(int64_t(benchState.iterations()) * int64_t(kCollidingParticles));
    }
    BENCHMARK(BM_WorldCollision)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

    void BM_TriggerModule(benchmark::State& benchState)
    {
        PhysicsWorld& world = GetPhysicsWorld();
        TriggerModule module;
        // The same six spheres in the same order as the baseline below, so both test identical
        // pairs.
        for (int i = 0; i < 6; ++i)
            module.collisionShapes[i] = world.shapes[i];
        module.inside = TriggerModule::kCallback;
        ParticleSystemReadOnlyState readOnly;
        readOnly.moveWithTransform = false;
        ParticleSystemState state;
        ParticleSystemParticles p;
        // Filled once. There is no copy inside the loop as in the collision benchmark, so the time
        // is that of the update alone.
        FallingParticles(p);
        for (auto _ : benchState)
        {
            module.Update(readOnly, state, p, 0, 0.02F);
            benchmark::DoNotOptimize(p.triggerEvents.lists[0].size());
        }
    }
    BENCHMARK(BM_TriggerModule)->Unit(benchmark::kMicrosecond);

    // The floor: the same 10^4 swept overlaps against the same six colliders,
    // built and handed to the raycast interface directly.
    void BM_TriggerOverlapsBaseline(benchmark::State& benchState)
    {
        PhysicsWorld& world = GetPhysicsWorld();
        ParticleSystemParticles p;
        FallingParticles(p);
        for (auto _ : benchState)
        {
            // Allocated inside the loop, so the cost of the temporary array is part of the floor.
            dynamic_array<BatchedOverlap> overlaps(kMemTempAlloc);
            // The entries start with undefined contents, so the loop below has to write each one
            // completely, including the result flag.
            overlaps.resize_uninitialized(kCollidingParticles);
            for (size_t i = 0; i < kCollidingParticles; ++i)
            {
                const Vector3f position = p.position.xyz(i);
                // The sweep ends at the current position and starts one step of 0.02 earlier. With
                // a velocity of -2 in y the start is 0.04 higher. The radius is half the size,
                // 0.05, and the flag starts as false for BatchOverlap to set.
                overlaps[i] = {uint32_t(i), position - p.velocity.xyz(i) * 0.02F, position, p.size[0][i] * 0.5F, false};
            }
            GetRaycastInterface()->BatchOverlap(overlaps, world.shapes, 6);
            size_t inside = 0;
            // Adding the flags counts the particles that touched a shape, and reading each result
            // keeps the work from being optimised away.
            for (const BatchedOverlap& o : overlaps)
                inside += o.overlapped;
            benchmark::DoNotOptimize(inside);
        }
    }
    BENCHMARK(BM_TriggerOverlapsBaseline)->Unit(benchmark::kMicrosecond);
}
