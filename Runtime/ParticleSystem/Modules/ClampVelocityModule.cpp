/*
 * Adjusts particle velocities in two ways: one update pulls too-fast particles back toward a
 * limit, the other adds a share of the emitter's velocity. The limit applies to the sum of
 * velocity and animatedVelocity but is written back to velocity alone, while the emitter's share
 * goes into animatedVelocity. Whatever is already in animatedVelocity when the limit runs
 * therefore counts against it. Both updates handle particles in groups of kLanes where the curve
 * allows, then finish one at a time with the same arithmetic. The bindings at the end expose the
 * settings by row index.
 */
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include <cfloat>
#include <cmath>
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"

void ClampVelocityModule::CheckConsistency()
{
    ParticleSettingClamp clamp("ClampVelocityModule");
    dampen = clamp(dampen, 0.0F, 1.0F, 1.0F);
    // A limit below zero would reverse motion instead of slowing it. DampenOutsideLimit with v 1,
    // limit -1 and d 1 gives -1, hence the lower bound of 0 for all four curves.
    MinMaxCurve* curves[] = {&x, &y, &z, &magnitude};
    for (MinMaxCurve* c : curves)
        c->SetScalar(clamp(c->GetScalar(), 0.0F, FLT_MAX, 1.0F));
}

void ClampVelocityModule::Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                                 ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex, float dt) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kClampVelocityModuleMarker], nullptr);
    // Turns the share removed per thirtieth of a second into the share for this step, so the
    // result doesn't depend on the step length. With dampen 0.5, a step of 1/30 s gives d = 0.5. A
    // step of 1/60 s gives about 0.293, and two of those leave 0.707 * 0.707 = 0.5 of the excess.
    // A dt of 0 gives d = 0, even with dampen 1.
    const float d = 1.0F - std::pow(1.0F - dampen, 30.0F * dt);
    if (!separateAxis)
    {
        const ParticleSystemCurveEvalMode mode = GetEvalMode(magnitude);
        // The draw matters only where the limit mixes two values.
        const bool needsRandom = EvalModeNeedsRandom(mode);
        size_t i = fromIndex;
        // The slow mode has no four-lane evaluation here, so i stays at fromIndex and the scalar
        // loop below takes the whole range.
        if (mode != kEMSlow)
        {
            using namespace ParticleLanes;
            const f4 zero = Splat(0.0F), epsilon = Splat(Vector3f::epsilon), keep = Splat(1.0F - d), pull = Splat(d);
            const MinMaxCurve4 magnitude4(magnitude, mode);
            // Stops while a full group still fits: for a range of 10 particles and 4 lanes, two
            // groups run and the last 2 are left to the scalar loop.
            for (; i + kLanes <= toIndex; i += kLanes)
            {
                // The draw comes from the particle's own seed plus an offset for this module. It
                // stays the same from step to step while the seed does, so a particle keeps its
                // place between the two limits.
                const f4 r = needsRandom ? GenerateRandom(Load(particles.randomSeed.data() + i) + uint32_t(kParticleRandomOffsetClampVelocity)) : zero;
                const f4 limit = magnitude4.Evaluate(Load(particles.agePercent.data() + i) * Splat(0.01F), r);
                const Vec3 animated = Load(particles.animatedVelocity, i);
                const Vec3 total = Load(particles.velocity, i) + animated;
                const f4 length = Magnitude(total);
                const i4 moving = length > epsilon;
                // The division runs in every lane, even where length is 0. Select then replaces
                // the unusable quotient with zero, so a particle at rest doesn't pick up a NaN.
                const Vec3 direction{Select(moving, total.x / length, zero), Select(moving, total.y / length, zero),
                                     Select(moving, total.z / length, zero)};
                // DampenOutsideLimit of the length.
                const f4 s = Select(length < zero, Splat(-1.0F), Splat(1.0F));
                const f4 a = length * s;
                const f4 dampened = Select(a > limit, a * keep + limit * pull, a) * s;
                // Takes animatedVelocity off again because the limit was applied to the sum. With
                // velocity 6, animated 4, limit 5 and d 1, the sum 10 becomes 5 and velocity is
                // stored as 1, so that 1 + 4 meets the limit.
                Store(particles.velocity, i, direction * dampened - animated);
            }
        }
        // Must stay in step with the lane loop above, since a particle's index decides which of
        // the two handles it. A change to one alone would make neighbours behave differently.
        for (; i < toIndex; ++i)
        {
            const float r = needsRandom ? GenerateRandom(particles.randomSeed[i] + kParticleRandomOffsetClampVelocity) : 0.0F;
            const float limit = EvaluateInMode(magnitude, mode, particles.agePercent[i] * 0.01F, r);
            const Vector3f animated = particles.animatedVelocity.xyz(i);
            const Vector3f total = particles.velocity.xyz(i) + animated;
            const float length = Magnitude(total);
            const Vector3f direction = length > Vector3f::epsilon ? total / length : Vector3f::zero;
            particles.velocity.assign(i, direction * DampenOutsideLimit(length, limit, d) - animated);
        }
        return;
    }
    const Matrix4x4f* first = nullptr;
    const Matrix4x4f* second = nullptr;
    // Limits per axis depend on which space the axes belong to. The two matrices are used only
    // when this returns true: first takes the velocity into the space of the limits, second brings
    // the result back.
    const bool transform =
        GetTransformationMatrices(first, second, !readOnly.moveWithTransform, inWorldSpace, state.localToWorld, state.worldToLocal);
    for (size_t i = fromIndex; i < toIndex; ++i)
    {
        // One generator per particle gives three successive draws, so each axis gets its own place
        // between its limits. The order x, y, z fixes which axis gets which number.
        Rand random(particles.randomSeed[i] + kParticleRandomOffsetClampVelocity);
        const float rx = random.GetFloat();
        const float ry = random.GetFloat();
        const float rz = random.GetFloat();
        const Vector3f animated = particles.animatedVelocity.xyz(i);
        Vector3f total = particles.velocity.xyz(i) + animated;
        if (transform)
            total = first->MultiplyVector3(total);
        const float t = particles.agePercent[i] * 0.01F;
        // Each axis is limited by size with its sign kept: -10 against a limit of 4 with d 0.5
        // becomes -7. The direction of travel can change, unlike in the speed branch, which scales
        // the whole vector.
        Vector3f c(DampenOutsideLimit(total.x, Evaluate(x, t, rx), d), DampenOutsideLimit(total.y, Evaluate(y, t, ry), d),
                   DampenOutsideLimit(total.z, Evaluate(z, t, rz), d));
        if (transform)
            c = second->MultiplyVector3(c);
        particles.velocity.assign(i, c - animated);
    }
}

void InheritVelocityModule::CheckConsistency()
{
    ParticleSettingClamp clamp("InheritVelocityModule");
    m_Curve.SetScalar(clamp(m_Curve.GetScalar(), -100000.0F, 100000.0F, 0.0F));
}

void InheritVelocityModule::Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                                   ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kInheritVelocityModuleMarker], nullptr);
    // Particles simulated in the emitter's space already move along with it, so adding its
    // velocity would count that movement twice.
    if (readOnly.moveWithTransform)
        return;
    const int curveState = m_Curve.minMaxState;
    if (m_Mode == kInitial && (curveState == kMMCScalar || curveState == kMMCTwoConstants))
        return;
    // Without this flag there is no stored velocity at birth to scale, and the loops below would
    // read initialVelocity regardless.
    if (m_Mode == kInitial && !particles.usesInitialVelocity)
        return;
    using namespace ParticleLanes;
    // A constant share is the same for the whole range, so one vector is computed once and neither
    // age nor seed is read. Initial mode has already returned for this state.
    if (curveState == kMMCScalar)
    {
        const Vector3f add = state.emitterVelocity * m_Curve.scalar;
        const Vec3 add4 = Splat(add);
        size_t i = fromIndex;
        for (; i + kLanes <= toIndex; i += kLanes)
            Add(particles.animatedVelocity, i, add4);
        for (; i < toIndex; ++i)
            particles.animatedVelocity.add(i, add);
        return;
    }
    // What is left is a share that differs per particle, by age, by random draw or by both.
    const ParticleSystemCurveEvalMode mode = GetEvalMode(m_Curve);
    const bool needsRandom = EvalModeNeedsRandom(mode);
    size_t i = fromIndex;
    if (mode != kEMSlow)
    {
        const MinMaxCurve4 curve4(m_Curve, mode);
        for (; i + kLanes <= toIndex; i += kLanes)
        {
            const f4 r = needsRandom ? GenerateRandom(Load(particles.randomSeed.data() + i) + uint32_t(kParticleRandomOffsetInheritVelocity)) : Splat(0.0F);
            const f4 k = curve4.Evaluate(Load(particles.agePercent.data() + i) * Splat(0.01F), r);
            // Current mode scales the emitter's velocity of this step, the same for each lane.
            // Initial mode scales what each particle stored at birth, so later emitter movement
            // doesn't affect it.
            const Vec3 base = m_Mode == kCurrent ? Splat(state.emitterVelocity) : Load(particles.initialVelocity, i);
            Add(particles.animatedVelocity, i, base * k);
        }
    }
    for (; i < toIndex; ++i)
    {
        const float r = needsRandom ? GenerateRandom(particles.randomSeed[i] + kParticleRandomOffsetInheritVelocity) : 0.0F;
        const float k = EvaluateInMode(m_Curve, mode, particles.agePercent[i] * 0.01F, r);
        const Vector3f base = m_Mode == kCurrent ? state.emitterVelocity : particles.initialVelocity.xyz(i);
        particles.animatedVelocity.add(i, base * k);
    }
}

// ---- Bindings -------------------------------------------------------------------

namespace
{
    // The position of a row is the index given to Get and Set: 0 to 3 must match the order in
    // ClampCurve, and 4 is dampen. Reordering the rows alone would bind names to the wrong
    // settings.
    const ParticlePropertyRow kClampRows[] = {
        {"ClampVelocityModule.x.scalar", kParticlePropertyFloat},
        {"ClampVelocityModule.y.scalar", kParticlePropertyFloat},
        {"ClampVelocityModule.z.scalar", kParticlePropertyFloat},
        {"ClampVelocityModule.magnitude", kParticlePropertyFloat},
        {"ClampVelocityModule.dampen", kParticlePropertyFloat},
    };
    const ParticlePropertyRow kInheritRows[] = {
        {"InheritVelocityModule.m_Curve.scalar", kParticlePropertyFloat},
    };

    // Accepts 0 to 3 only, so callers must deal with index 4 first. The array is local, but the
    // reference returned is to a member of the module and stays valid as long as the module does.
    MinMaxCurve& ClampCurve(ClampVelocityModule& m, int index)
    {
        MinMaxCurve* const curves[] = {&m.x, &m.y, &m.z, &m.magnitude};
        return *curves[index];
    }
}

ClampVelocityModulePropertyBindings::ClampVelocityModulePropertyBindings() : ParticleModulePropertyBindings(kClampRows, 5) {}

float ClampVelocityModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    // The cast is there to reach the accessor from a const system. The module is only read through
    // it here.
    ClampVelocityModule& m = const_cast<ParticleSystem&>(system).GetClampVelocityModule();
    return index == 4 ? m.dampen : ClampCurve(m, index).GetScalar();
}

void ClampVelocityModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    ClampVelocityModule& m = system.GetClampVelocityModule();
    // Outside [0, 1] the per-step power has a negative base and turns every
    // limited velocity into NaN.
    if (index == 4)
        m.dampen = ClampFinite(value, 0.0F, 1.0F, m.dampen);
    else
        ClampCurve(m, index).SetScalar(value);
}

InheritVelocityModulePropertyBindings::InheritVelocityModulePropertyBindings() : ParticleModulePropertyBindings(kInheritRows, 1) {}

float InheritVelocityModulePropertyBindings::Get(const ParticleSystem& system, int) const
{
    return const_cast<ParticleSystem&>(system).GetInheritVelocityModule().m_Curve.GetScalar();
}

void InheritVelocityModulePropertyBindings::Set(ParticleSystem& system, int, float value) const
{
    system.GetInheritVelocityModule().m_Curve.SetScalar(value);
}
