/*
 * Turns particles over their lifetime or by their speed. In stepped playback both Update methods
 * go through AddAngularVelocity, which adds the curve value times a turn direction to
 * rotationalSpeed; they differ in the curve's argument and in the random offset. UpdateProcedural
 * instead integrates the lifetime curve and adds the finished angle to rotation. Random values are
 * drawn from the particle's stored seed plus an offset, so a particle keeps its direction and its
 * place between two curves from step to step. The bindings at the end reach the curve scalars and
 * the speed range by row index.
 */
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include <algorithm>
#include <cfloat>
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"

float ParticleRotationSign(uint32_t seed, float randomizeRotationDirection)
{
    // The setting acts as the chance of a reversed turn: at 0.25 a draw of 0.6 gives 1 and a draw
    // of 0.1 gives -1. A draw equal to the setting also gives -1.
    return randomizeRotationDirection < GenerateRandom(seed + kParticleRandomOffsetRotationDirection) ? 1.0F : -1.0F;
}

namespace
{
    // The axes a module drives: x, y and z with separate axes (and 3D
    // rotation), else z alone with curve.
    struct Axis
    {
        const MinMaxCurve* curve;
        int component;
    };
    // Fills the first entries of out and returns how many are in use. They point into c, so c must
    // outlive them.
    int RotationAxes(const ParticleRotationCurves& c, bool separateAxes, const ParticleSystemParticles& particles, Axis out[3])
    {
        if (separateAxes && particles.uses3DRotation)
        {
            out[0] = Axis{&c.x, 0};
            out[1] = Axis{&c.y, 1};
            out[2] = Axis{&c.curve, 2};
            return 3;
        }
        out[0] = Axis{&c.curve, 2};
        return 1;
    }

    // The curve's value at x(i) (x4(i) for four particles from i), times
    // the particle's turn direction, added to its angular velocity.
    template<class X, class X4>
    void AddAngularVelocity(const ParticleRotationCurves& c, bool separateAxes, ParticleSystemParticles& particles, uint32_t offset,
                            float randomizeRotationDirection, size_t from, size_t to, X x, X4 x4)
    {
        using namespace ParticleLanes;
        // Checked before any rotationalSpeed array is touched; particles that do not use
        // rotational speed are left as they are.
        if (!particles.usesRotationalSpeed)
            return;
        Axis axes[3];
        const int count = RotationAxes(c, separateAxes, particles, axes);
        const uint32_t* seeds = particles.randomSeed.data();
        for (int a = 0; a < count; ++a)
        {
            const MinMaxCurve& curve = *axes[a].curve;
            const ParticleSystemCurveEvalMode mode = GetEvalMode(curve);
            const bool needsRandom = EvalModeNeedsRandom(mode);
            float* speed = particles.rotationalSpeed[axes[a].component].data();
            size_t i = from;
            // The slow mode has no four-lane form: i stays at from and the last loop handles the
            // whole range.
            if (mode != kEMSlow)
            {
                const MinMaxCurve4 curve4(curve, mode);
                const f4 chance = Splat(randomizeRotationDirection);
                // The lane form of ParticleRotationSign. Comparison and offset must match it, or a
                // particle's direction would depend on whether it falls into a group of four or
                // into the remainder.
                auto sign = [&](u4 seed) {
                    return Select(chance < GenerateRandom(seed + kParticleRandomOffsetRotationDirection), Splat(1.0F), Splat(-1.0F));
                };
                // A constant never reads its argument (a speed costs a root).
                if (mode == kEMScalar)
                    for (; i + kLanes <= to; i += kLanes)
                        Store(speed + i, Load(speed + i) + curve4.scalar * sign(Load(seeds + i)));
                // From 0 to 10 this covers 0 to 7 and leaves 8 and 9 to the loop below. After the
                // constant loop no full group remains, so nothing is added twice.
                for (; i + kLanes <= to; i += kLanes)
                {
                    const u4 seed = Load(seeds + i);
                    // The draw is skipped for modes that do not blend by a random value; r is then
                    // just a placeholder.
                    const f4 r = needsRandom ? GenerateRandom(seed + offset) : Splat(0.0F);
                    Store(speed + i, Load(speed + i) + curve4.Evaluate(x4(i), r) * sign(seed));
                }
            }
            for (; i < to; ++i)
            {
                const uint32_t seed = seeds[i];
                const float sign = ParticleRotationSign(seed, randomizeRotationDirection);
                const float r = needsRandom ? GenerateRandom(seed + offset) : 0.0F;
                // Adding instead of assigning lets the lifetime and by-speed modules both
                // contribute to the same speed.
                speed[i] += EvaluateInMode(curve, mode, x(i), r) * sign;
            }
        }
    }

    // Four particles at a time over the whole groups (fast pairs only);
    // where the per-particle loop goes on.
    size_t AddIntegratedRotationLanes(const MinMaxPolyCurves&, ParticleSystemParticles&, int, float) { return 0; }
    // The overload is picked by the pair's type. For the general pair the version above returns 0,
    // so the per-particle loop starts at the first particle.
    size_t AddIntegratedRotationLanes(const MinMaxOptimizedPolyCurves& pair, ParticleSystemParticles& particles, int component,
                                      float randomizeRotationDirection)
    {
        using namespace ParticleLanes;
        const IntegratedPair4 pair4(pair);
        float* rotation = particles.rotation[component].data();
        const size_t n = particles.array_size();
        size_t i = 0;
        for (; i + kLanes <= n; i += kLanes)
        {
            const u4 seed = Load(particles.randomSeed.data() + i);
            const f4 r = GenerateRandom(seed + uint32_t(kParticleRandomOffsetRotation));
            const f4 sign = Select(Splat(randomizeRotationDirection) < GenerateRandom(seed + kParticleRandomOffsetRotationDirection), Splat(1.0F),
                                   Splat(-1.0F));
            // agePercent counts to 100 while the curves take 0 to 1: 50 becomes 0.5.
            const f4 t = Load(particles.agePercent.data() + i) * Splat(0.01F);
            Store(rotation + i, Load(rotation + i) + pair4.Integrated(t, r) * sign / Load(particles.invStartLifetime.data() + i));
        }
        return i;
    }

    template<class Pair>
    void AddIntegratedRotation(const Pair& pair, ParticleSystemParticles& particles, int component, float randomizeRotationDirection)
    {
        float* rotation = particles.rotation[component].data();
        const size_t n = particles.array_size();
        // Continues where the lanes stopped: with 10 particles and an optimized pair it starts at
        // 8. Both forms must compute the same angle.
        for (size_t i = AddIntegratedRotationLanes(pair, particles, component, randomizeRotationDirection); i < n; ++i)
        {
            const uint32_t seed = particles.randomSeed[i];
            // The same offset as in RotationModule::Update, so procedural and stepped playback
            // choose the same value between two curves for a given seed.
            const float r = GenerateRandom(seed + kParticleRandomOffsetRotation);
            const float sign = ParticleRotationSign(seed, randomizeRotationDirection);
            const float t = particles.agePercent[i] * 0.01F;
            // The integral runs over normalised age, so dividing by the inverse lifetime turns it
            // into an angle over real time. A constant 90 per second, halfway through a 4 second
            // life, integrates to 45; 45 / 0.25 = 180, which is 90 times the 2 seconds lived.
            rotation[i] += pair.EvaluateIntegrated(t, r) * sign / particles.invStartLifetime[i];
        }
    }
}

void RotationModule::Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles& particles,
                            float randomizeRotationDirection, size_t fromIndex, size_t toIndex) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kRotationOverLifetimeModuleMarker], nullptr);
    const float* age = particles.agePercent.data();
    // The two lambdas must yield the same argument, one for a single particle and one for four
    // from i.
    AddAngularVelocity(
        curves, separateAxes, particles, kParticleRandomOffsetRotation, randomizeRotationDirection, fromIndex, toIndex,
        [age](size_t i) { return age[i] * 0.01F; }, [age](size_t i) { return ParticleLanes::Load(age + i) * ParticleLanes::Splat(0.01F); });
}

// Adds the whole turn since birth at once, so rotation must hold the starting angle on entry; a
// second call on the same values would add the turn again. It covers the full array, not a range.
void RotationModule::UpdateProcedural(const ParticleSystemState&, ParticleSystemParticles& particles, float randomizeRotationDirection) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kRotationOverLifetimeModuleMarker], nullptr);
    Axis axes[3];
    const int count = RotationAxes(curves, separateAxes, particles, axes);
    for (int a = 0; a < count; ++a)
    {
        const MinMaxCurve& c = *axes[a].curve;
        if (c.isOptimized)
        {
            // A copy, because Integrate changes the pair in place and Update still needs the
            // module's curve unintegrated.
            MinMaxOptimizedPolyCurves pair = c.polyCurves;
            pair.Integrate();
            AddIntegratedRotation(pair, particles, axes[a].component, randomizeRotationDirection);
        }
        else
        {
            // Without an optimized form the polynomials are built from the animation curves on
            // every call, then integrated the same way.
            MinMaxPolyCurves pair;
            BuildCurves(pair, c.animationCurves, c.scalar, c.minMaxState);
            pair.Integrate();
            AddIntegratedRotation(pair, particles, axes[a].component, randomizeRotationDirection);
        }
    }
}

void RotationBySpeedModule::CheckConsistency()
{
    ParticleSettingClamp clamp("RotationBySpeedModule");
    range.x = clamp(range.x, -FLT_MAX, FLT_MAX, 0.0F);
    // Depends on range.x already being limited above. A range of (5, 2) becomes (5, 5.001), so the
    // speed range does not end up reversed or empty.
    range.y = std::max(clamp(range.y, -FLT_MAX, FLT_MAX, 1.0F), range.x + 0.001F);
}

void RotationBySpeedModule::Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles& particles,
                                   float randomizeRotationDirection, size_t fromIndex, size_t toIndex) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kRotationByVelocityModuleMarker], nullptr);
    // Worked out once per call, as the range is the same for every particle.
    const Vector2f so = SpeedRangeScaleOffset(range, true);
    const ParticleSystemVector3Array& v = particles.velocity;
    const ParticleSystemVector3Array& a = particles.animatedVelocity;
    // Speed here is the length of velocity plus animatedVelocity, so both must be current before
    // this runs. The curve draw has its own offset, independent of the lifetime module's, while
    // the direction draw is shared: given the same setting, a particle is reversed in both modules
    // or in neither.
    AddAngularVelocity(
        curves, separateAxes, particles, kParticleRandomOffsetRotationBySpeed, randomizeRotationDirection, fromIndex, toIndex,
        [&](size_t i) { return InverseLerpFast01(so, Magnitude(v.xyz(i) + a.xyz(i))); },
        [&](size_t i) { return ParticleLanes::InverseLerpFast01(so, ParticleLanes::Magnitude(ParticleLanes::Load(v, i) + ParticleLanes::Load(a, i))); });
}

// ---- Bindings -------------------------------------------------------------------

namespace
{
    // The position of a row is the index that Get and Set receive, so the order must follow
    // RotationCurve: x, y, then curve for z.
    const ParticlePropertyRow kRotationRows[] = {
        {"RotationModule.x.scalar", kParticlePropertyFloat},
        {"RotationModule.y.scalar", kParticlePropertyFloat},
        {"RotationModule.curve.scalar", kParticlePropertyFloat},
    };
    // Rows 0 to 2 are the curves as above; 3 and 4 are the ends of the speed range.
    const ParticlePropertyRow kRotationBySpeedRows[] = {
        {"RotationBySpeedModule.x.scalar", kParticlePropertyFloat},     {"RotationBySpeedModule.y.scalar", kParticlePropertyFloat},
        {"RotationBySpeedModule.curve.scalar", kParticlePropertyFloat}, {"RotationBySpeedModule.range.x", kParticlePropertyFloat},
        {"RotationBySpeedModule.range.y", kParticlePropertyFloat},
    };

    // Any index other than 0 and 1 selects the z curve, so callers must sort out other rows first.
    MinMaxCurve& RotationCurve(ParticleRotationCurves& c, int index) { return index == 0 ? c.x : (index == 1 ? c.y : c.curve); }
}

// The count must be kept equal to the number of rows in the table.
RotationModulePropertyBindings::RotationModulePropertyBindings() : ParticleModulePropertyBindings(kRotationRows, 3) {}

float RotationModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    // The cast is needed because RotationCurve, shared with Set, takes a mutable reference; the
    // value is only read here.
    return RotationCurve(const_cast<ParticleSystem&>(system).GetRotationModule().curves, index).GetScalar();
}

void RotationModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    // Only the scalar is written; the curve's state is not set here.
    RotationCurve(system.GetRotationModule().curves, index).SetScalar(value);
}

RotationBySpeedModulePropertyBindings::RotationBySpeedModulePropertyBindings() : ParticleModulePropertyBindings(kRotationBySpeedRows, 5) {}

float RotationBySpeedModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    RotationBySpeedModule& m = const_cast<ParticleSystem&>(system).GetRotationBySpeedModule();
    // The range rows are taken out first, since RotationCurve would answer them with the z curve.
    if (index >= 3)
        return index == 3 ? m.range.x : m.range.y;
    return RotationCurve(m.curves, index).GetScalar();
}

void RotationBySpeedModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    RotationBySpeedModule& m = system.GetRotationBySpeedModule();
    // Must stay in step with the index mapping in Get, so that a value written through a row is
    // read back from the same field.
    if (index == 3)
        m.range.x = value;
    else if (index == 4)
        m.range.y = value;
    else
        RotationCurve(m.curves, index).SetScalar(value);
}
