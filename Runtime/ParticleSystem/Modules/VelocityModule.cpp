/*
 * Adds a curve-driven velocity and a curve-driven force to particles, with two ways of working for
 * each. The stepwise way handles an index range: velocity goes to the animated velocity, force
 * times dt to the lasting velocity. The closed-form way integrates the curves over the normalised
 * age and adds the whole displacement since birth to every particle. Both run four particles at a
 * time where the curves allow it, then finish one by one from the index the lane code returns.
 * Draws come from the particle's seed plus an offset per module, so both ways pick the same mix
 * for a particle; only a force randomised per frame uses the module's own generator.
 */
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
    // The three curves' values in one mode for a particle.
    inline Vector3f EvaluateGroup(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z, ParticleSystemCurveEvalMode mode,
                                  float t, const Vector3f& r)
    {
        return Vector3f(EvaluateInMode(x, mode, t, r.x), EvaluateInMode(y, mode, t, r.y), EvaluateInMode(z, mode, t, r.z));
    }

    // Three curves in one mode for four lanes, with the matrix that moves
    // their values (when there is one).
    struct Group4
    {
        // Without a matrix the identity fills m just so that it can be built; transform, not m,
        // decides whether the multiplication happens.
        Group4(const MinMaxCurve& x_, const MinMaxCurve& y_, const MinMaxCurve& z_, ParticleSystemCurveEvalMode mode, const Matrix4x4f* m_)
            : x(x_, mode), y(y_, mode), z(z_, mode), m(m_ != nullptr ? *m_ : Matrix4x4f::identity), transform(m_ != nullptr)
        {
        }
        ParticleLanes::MinMaxCurve4 x, y, z;
        ParticleLanes::Matrix4 m;
        bool transform;
    };
    // Adds the three curves' values (moved by the group's matrix, times
    // *scale when given) to target over the whole groups of [from, to), a
    // block at a time: the draws first, then each curve over the block in
    // its own loop, then the sums. Where the per-particle loop goes on.
    size_t AddGroupLanes(const Group4& g, bool needsRandom, uint32_t offset, ParticleSystemParticles& particles,
                         ParticleSystemVector3Array& target, size_t from, size_t to, const float* scale)
    {
        using namespace ParticleLanes;
        // The loop below moves on by kModuleBlock but handles only this many groups, so
        // kModuleBlock must be a multiple of kLanes or particles at a block's end would be
        // skipped.
        const size_t kGroups = kModuleBlock / kLanes;
        // Rounds the count, not the index, down to whole groups: from 3 to 14 there are 11
        // particles, so two groups of four end at 11, and 11 to 13 are left to the caller's loop.
        const size_t end = from + (to - from) / kLanes * kLanes;
        f4 values[3][kGroups];
        f4 draws[3][kGroups];
        const MinMaxCurve4* curves[3] = {&g.x, &g.y, &g.z};
        const f4 s = Splat(scale != nullptr ? *scale : 1.0F);
        for (size_t b = from; b < end; b += kModuleBlock)
        {
            // The last block may be shorter; end − b is a multiple of kLanes by the rounding
            // above, so the division loses nothing.
            const size_t groups = (end - b < kModuleBlock ? end - b : kModuleBlock) / kLanes;
            if (needsRandom)
                for (size_t k = 0; k < groups; ++k)
                    GenerateRandom3(Load(particles.randomSeed.data() + b + k * kLanes) + offset, draws[0][k], draws[1][k], draws[2][k]);
            for (int a = 0; a < 3; ++a)
                curves[a]->EvaluateAges(particles.agePercent.data() + b, draws[a], groups, values[a]);
            for (size_t k = 0; k < groups; ++k)
            {
                Vec3 v{values[0][k], values[1][k], values[2][k]};
                // The matrix comes per lane group here, while the scale (dt for a force, none for
                // a velocity) is applied afterwards to the moved value.
                if (g.transform)
                    v = g.m.MultiplyVector3(v);
                if (scale != nullptr)
                    v = v * s;
                Add(target, b + k * kLanes, v);
            }
        }
        return end;
    }

    // Stands for the curves' values only when all three are plain constants, which the callers
    // establish by testing for kEMScalar first.
    Vector3f ScalarsOf(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z) { return Vector3f(x.scalar, y.scalar, z.scalar); }

    // The same vector added to every particle of the range.
    void AddToAll(ParticleSystemVector3Array& a, size_t from, size_t to, const Vector3f& v)
    {
        // The __restrict pointers promise that the three component arrays do not overlap, so the
        // compiler may vectorise the loop without checking for aliasing.
        float* __restrict px = a.x.data();
        float* __restrict py = a.y.data();
        float* __restrict pz = a.z.data();
        for (size_t i = from; i < to; ++i)
        {
            px[i] += v.x;
            py[i] += v.y;
            pz[i] += v.z;
        }
    }

    // Integrated copies of three curves: their fast pairs when all three
    // have them, else the closed-form curves built from the authored ones.
    template<class Pair>
    struct IntegratedGroup
    {
        Pair once[3];
        // Filled only when PrepareGroup is asked to integrate twice, which is the force case; a
        // velocity's results come from once and from the curves themselves.
        Pair twice[3];
    };

    // Both overloads write to a copy, because PrepareGroup then integrates in place and the
    // module's own curves must keep their authored values for the next update. The Pair type of
    // the group selects the overload.
    void BuildPair(MinMaxOptimizedPolyCurves& out, const MinMaxCurve& c) { out = c.polyCurves; }
    void BuildPair(MinMaxPolyCurves& out, const MinMaxCurve& c) { BuildCurves(out, c.animationCurves, c.scalar, c.minMaxState); }

    template<class Pair>
    void PrepareGroup(IntegratedGroup<Pair>& g, const MinMaxCurve* curves[3], bool doubleIntegrate)
    {
        for (int a = 0; a < 3; ++a)
        {
            BuildPair(g.once[a], *curves[a]);
            if (doubleIntegrate)
            {
                // Has to be copied before once is integrated below: taken afterwards, it would
                // start from the integral and end up integrated once too often.
                g.twice[a] = g.once[a];
                g.twice[a].DoubleIntegrate();
            }
            g.once[a].Integrate();
        }
    }

    // The closed form four particles at a time over the whole groups of the
    // set (fast pairs only); where the per-particle loop goes on.
    size_t ApplyProceduralLanes(const IntegratedGroup<MinMaxPolyCurves>&, const MinMaxCurve* [3], bool, bool, uint32_t, const Matrix4x4f*,
                                ParticleSystemParticles&)
    {
        // The closed-form curves have no lane version, so returning 0 leaves every particle to the
        // loop in ApplyProcedural.
        return 0;
    }
    size_t ApplyProceduralLanes(const IntegratedGroup<MinMaxOptimizedPolyCurves>& g, const MinMaxCurve* curves[3], bool force, bool needsRandom,
                                uint32_t offset, const Matrix4x4f* m, ParticleSystemParticles& particles)
    {
        using namespace ParticleLanes;
        // The velocity's own value (Evaluate) in lanes: modes 0 to 2 of fast
        // curves; mode 3 and damaged modes read the keys, one by one.
        ParticleSystemCurveEvalMode modes[3];
        for (int a = 0; a < 3; ++a)
        {
            const int state = curves[a]->minMaxState;
            // Only a velocity needs the curve's own value beside its integral, so only there does
            // an unsupported state on any one axis send the whole set to the per-particle loop. A
            // force reads the integrated pairs alone and can stay in lanes.
            if (!force && (state < kMMCScalar || state > kMMCTwoCurves))
                return 0;
            modes[a] = state == kMMCScalar ? kEMScalar : (state == kMMCCurve ? kEMOptimized : kEMOptimizedMinMax);
        }
        const IntegratedPair4 once[3] = {IntegratedPair4(g.once[0]), IntegratedPair4(g.once[1]), IntegratedPair4(g.once[2])};
        const IntegratedPair4 twice[3] = {IntegratedPair4(g.twice[0]), IntegratedPair4(g.twice[1]), IntegratedPair4(g.twice[2])};
        const MinMaxCurve4 value[3] = {MinMaxCurve4(*curves[0], modes[0]), MinMaxCurve4(*curves[1], modes[1]), MinMaxCurve4(*curves[2], modes[2])};
        const Matrix4 m4(m != nullptr ? *m : Matrix4x4f::identity);
        const size_t n = particles.array_size();
        size_t i = 0;
        // Stops before a partial group: with 10 particles the groups start at 0 and 4, 8 is
        // returned, and particles 8 and 9 are done one by one.
        for (; i + kLanes <= n; i += kLanes)
        {
            // Without draws each lane keeps 1, the same default as in the per-particle loop, so a
            // particle's result does not depend on which of the two handles it.
            f4 rx = Splat(1.0F), ry = rx, rz = rx;
            if (needsRandom)
                GenerateRandom3(Load(particles.randomSeed.data() + i) + offset, rx, ry, rz);
            const f4 t = Load(particles.agePercent.data() + i) * Splat(0.01F);
            const f4 L = Splat(1.0F) / Load(particles.invStartLifetime.data() + i);
            Vec3 p, v;
            if (force)
            {
                p = Vec3{twice[0].DoubleIntegrated(t, rx), twice[1].DoubleIntegrated(t, ry), twice[2].DoubleIntegrated(t, rz)} * (L * L);
                v = Vec3{once[0].Integrated(t, rx), once[1].Integrated(t, ry), once[2].Integrated(t, rz)} * L;
            }
            else
            {
                p = Vec3{once[0].Integrated(t, rx), once[1].Integrated(t, ry), once[2].Integrated(t, rz)} * L;
                v = Vec3{value[0].Evaluate(t, rx), value[1].Evaluate(t, ry), value[2].Evaluate(t, rz)};
            }
            if (m != nullptr)
            {
                p = m4.MultiplyVector3(p);
                v = m4.MultiplyVector3(v);
            }
            // Both results are added to what the arrays hold, and the offset covers the whole life
            // so far, so running this twice on the same particles would count the motion twice.
            Add(particles.position, i, p);
            Add(force ? particles.velocity : particles.animatedVelocity, i, v);
        }
        return i;
    }

    // Adds the closed-form contribution of three curves to every particle:
    // velocity (force = false) offsets the position by the integral · L and
    // the animated velocity by the curve; force offsets the position by the
    // double integral · L² and the velocity by the integral · L.
    template<class Pair>
    void ApplyProcedural(const IntegratedGroup<Pair>& g, const MinMaxCurve* curves[3], bool force, uint32_t offset, const Matrix4x4f* m,
                         ParticleSystemParticles& particles)
    {
        const size_t n = particles.array_size();
        // Curves that mix nothing have equal min and max forms: their max
        // alone (r = 1) is the value, and no draw is needed.
        auto mixes = [](const MinMaxCurve* c) { return c->minMaxState == kMMCTwoCurves || c->minMaxState == kMMCTwoConstants; };
        // One mixing curve is enough to draw for all three axes; the other axes then get a draw
        // too, which changes nothing as their min and max forms are equal.
        const bool needsRandom = mixes(curves[0]) || mixes(curves[1]) || mixes(curves[2]);
        for (size_t i = ApplyProceduralLanes(g, curves, force, needsRandom, offset, m, particles); i < n; ++i)
        {
            Vector3f r(1.0F, 1.0F, 1.0F);
            if (needsRandom)
                GenerateRandom3(r, particles.randomSeed[i] + offset);
            const float t = particles.agePercent[i] * 0.01F;
            // The start lifetime in seconds. The curves are integrated over the age from 0 to 1,
            // so each integration needs one factor L to become an integral over time.
            const float L = 1.0F / particles.invStartLifetime[i];
            Vector3f p, v;
            if (force)
            {
                // For a constant force of 2, a lifetime of 5 and half the life gone, the double
                // integral is 2 · 0.5² ÷ 2 = 0.25, and times 25 the offset is 6.25, the same as ½
                // · 2 · 2.5².
                p = Vector3f(g.twice[0].EvaluateDoubleIntegrated(t, r.x), g.twice[1].EvaluateDoubleIntegrated(t, r.y),
                             g.twice[2].EvaluateDoubleIntegrated(t, r.z)) * (L * L);
                v = Vector3f(g.once[0].EvaluateIntegrated(t, r.x), g.once[1].EvaluateIntegrated(t, r.y), g.once[2].EvaluateIntegrated(t, r.z)) * L;
            }
            else
            {
                // For a constant velocity of 2, a lifetime of 5 and half the life gone, the
                // integral is 1 and the offset 5, which is 2 units a second for 2.5 seconds.
                p = Vector3f(g.once[0].EvaluateIntegrated(t, r.x), g.once[1].EvaluateIntegrated(t, r.y), g.once[2].EvaluateIntegrated(t, r.z)) * L;
                v = Vector3f(Evaluate(*curves[0], t, r.x), Evaluate(*curves[1], t, r.y), Evaluate(*curves[2], t, r.z));
            }
            if (m != nullptr)
            {
                p = m->MultiplyVector3(p);
                v = m->MultiplyVector3(v);
            }
            particles.position.add(i, p);
            // A force changes the particle's lasting velocity, while a velocity curve is only its
            // momentary contribution and is kept apart in the animated velocity.
            if (force)
                particles.velocity.add(i, v);
            else
                particles.animatedVelocity.add(i, v);
        }
    }

    void UpdateCurvesProcedural(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z, bool force, uint32_t offset,
                                const Matrix4x4f* m, ParticleSystemParticles& particles)
    {
        const MinMaxCurve* curves[3] = {&x, &y, &z};
        // A group holds a single pair type for its three axes, so one curve without a fast form
        // moves all three to the closed-form curves.
        if (x.isOptimized && y.isOptimized && z.isOptimized)
        {
            IntegratedGroup<MinMaxOptimizedPolyCurves> g;
            PrepareGroup(g, curves, force);
            ApplyProcedural(g, curves, force, offset, m, particles);
        }
        else
        {
            IntegratedGroup<MinMaxPolyCurves> g;
            PrepareGroup(g, curves, force);
            ApplyProcedural(g, curves, force, offset, m, particles);
        }
    }

    const Matrix4x4f* ModuleMatrix(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, bool inWorld)
    {
        const Matrix4x4f* m = nullptr;
        // Null tells the callers to use the curve values as they are; they test for it before
        // multiplying.
        return GetTransformationMatrix(m, !readOnly.moveWithTransform, inWorld, state.localToWorld, state.worldToLocal) ? m : nullptr;
    }
}

// The box of offsets the curves can cause, not of positions. The integrals' ranges over the
// normalised age are scaled as in the closed-form update, by the lifetime once for a velocity and
// squared for a force: with a maximum lifetime of 5, a range up to 1 becomes 5 or 25.
void CalculateCurveProceduralBounds(MinMaxAABB& out, const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z, bool twice,
                                    bool inWorld, const Matrix4x4f& worldToLocal, float maxLifetime)
{
    const float f = twice ? maxLifetime * maxLifetime : maxLifetime;
    const Vector2f rx = twice ? x.FindMinMaxDoubleIntegrated() : x.FindMinMaxIntegrated();
    const Vector2f ry = twice ? y.FindMinMaxDoubleIntegrated() : y.FindMinMaxIntegrated();
    const Vector2f rz = twice ? z.FindMinMaxDoubleIntegrated() : z.FindMinMaxIntegrated();
    out = MinMaxAABB(Vector3f(rx.x, ry.x, rz.x) * f, Vector3f(rx.y, ry.y, rz.y) * f);
    if (inWorld)
    {
        Matrix4x4f m = worldToLocal;
        // Offsets are directions, so the translation is cleared; left in, the box would be shifted
        // by the system's distance from the world origin.
        m[12] = m[13] = m[14] = 0.0F;
        MinMaxAABB moved;
        TransformAABBSlow(out, m, moved);
        out = moved;
    }
}

// ---- Velocity over lifetime ---------------------------------------------------

VelocityModule::VelocityModule()
{
    x.SetScalar(0.0F);
    y.SetScalar(0.0F);
    z.SetScalar(0.0F);
}

void VelocityModule::Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                            ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kVelocityOverLifetimeModuleMarker], nullptr);
    const Matrix4x4f* m = ModuleMatrix(readOnly, state, inWorldSpace);
    const ParticleSystemCurveEvalMode mode = GetEvalMode(x, y, z);
    // Constants depend on neither age nor seed, so the sum is formed and moved by the matrix once
    // and then added to the whole range. No dt is involved, as this is a velocity and not a change
    // of one.
    if (mode == kEMScalar)
        return AddToAll(particles.animatedVelocity, fromIndex, toIndex, m != nullptr ? m->MultiplyVector3(ScalarsOf(x, y, z)) : ScalarsOf(x, y, z));
    const bool needsRandom = EvalModeNeedsRandom(mode);
    size_t i = fromIndex;
    // The slow mode has no lane form; i then still equals fromIndex and the loop below takes the
    // full range. Otherwise that loop only handles the fewer than kLanes particles left over.
    if (mode != kEMSlow)
    {
        const Group4 g(x, y, z, mode, m);
        i = AddGroupLanes(g, needsRandom, kParticleRandomOffsetVelocity, particles, particles.animatedVelocity, i, toIndex, nullptr);
    }
    for (; i < toIndex; ++i)
    {
        Vector3f r = Vector3f::zero;
        if (needsRandom)
            GenerateRandom3(r, particles.randomSeed[i] + kParticleRandomOffsetVelocity);
        Vector3f v = EvaluateGroup(x, y, z, mode, particles.agePercent[i] * 0.01F, r);
        if (m != nullptr)
            v = m->MultiplyVector3(v);
        particles.animatedVelocity.add(i, v);
    }
}

void VelocityModule::UpdateProcedural(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                                      ParticleSystemParticles& particles) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kVelocityOverLifetimeModuleMarker], nullptr);
    // Uses the same seed offset as Update, so a particle between two curves follows the same blend
    // whichever way it is simulated.
    UpdateCurvesProcedural(x, y, z, false, kParticleRandomOffsetVelocity, ModuleMatrix(readOnly, state, inWorldSpace), particles);
}

void VelocityModule::CalculateProceduralBounds(MinMaxAABB& out, const Matrix4x4f& worldToLocal, float maxLifetime) const
{
    CalculateCurveProceduralBounds(out, x, y, z, false, inWorldSpace, worldToLocal, maxLifetime);
}

// ---- Force over lifetime ------------------------------------------------------

ForceModule::ForceModule()
{
    x.SetScalar(0.0F);
    y.SetScalar(0.0F);
    z.SetScalar(0.0F);
}

// Not const, unlike the velocity's Update, because randomising per frame advances the module's own
// generator.
void ForceModule::Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                         size_t fromIndex, size_t toIndex, float dt)
{
    PROFILER_AUTO(gParticleModuleMarkers[kForceModuleMarker], nullptr);
    const Matrix4x4f* m = ModuleMatrix(readOnly, state, inWorldSpace);
    const ParticleSystemCurveEvalMode mode = GetEvalMode(x, y, z);
    // Randomising per frame rules out this shortcut and the lanes below even for constants, since
    // two constants or two curves need new draws for each particle and the generator hands them
    // out in sequence.
    if (mode == kEMScalar && !randomizePerFrame)
    {
        const Vector3f f = m != nullptr ? m->MultiplyVector3(ScalarsOf(x, y, z)) : ScalarsOf(x, y, z);
        // The force is added as a change of velocity over the step: a force of 10 with dt 0.02
        // adds 0.2.
        return AddToAll(particles.velocity, fromIndex, toIndex, f * dt);
    }
    const bool needsRandom = EvalModeNeedsRandom(mode);
    size_t i = fromIndex;
    if (mode != kEMSlow && !randomizePerFrame)
    {
        const Group4 g(x, y, z, mode, m);
        i = AddGroupLanes(g, needsRandom, kParticleRandomOffsetForce, particles, particles.velocity, i, toIndex, &dt);
    }
    for (; i < toIndex; ++i)
    {
        const float t = particles.agePercent[i] * 0.01F;
        Vector3f f;
        if (randomizePerFrame)
        {
            // Three separate statements fix the order x, y, z. Written as arguments of one call
            // the draws could be evaluated in any order, and the same seed could give different
            // forces from one compiler to another.
            const float rx = random.GetFloat();
            const float ry = random.GetFloat();
            const float rz = random.GetFloat();
            f = Vector3f(Evaluate(x, t, rx), Evaluate(y, t, ry), Evaluate(z, t, rz));
        }
        else
        {
            Vector3f r = Vector3f::zero;
            if (needsRandom)
                GenerateRandom3(r, particles.randomSeed[i] + kParticleRandomOffsetForce);
            f = EvaluateGroup(x, y, z, mode, t, r);
        }
        if (m != nullptr)
            f = m->MultiplyVector3(f);
        particles.velocity.add(i, f * dt);
    }
}

void ForceModule::UpdateProcedural(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                                   ParticleSystemParticles& particles) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kForceModuleMarker], nullptr);
    // The draws here come from the seeds alone, so the result depends on a particle's age and not
    // on the number of steps taken to reach it.
    UpdateCurvesProcedural(x, y, z, true, kParticleRandomOffsetForce, ModuleMatrix(readOnly, state, inWorldSpace), particles);
}

void ForceModule::CalculateProceduralBounds(MinMaxAABB& out, const Matrix4x4f& worldToLocal, float maxLifetime) const
{
    CalculateCurveProceduralBounds(out, x, y, z, true, inWorldSpace, worldToLocal, maxLifetime);
}

// ---- Bindings -------------------------------------------------------------------

namespace
{
    // The position of a row is the index that Get and Set receive, so the order here must match
    // Axis, and the count given to the base constructor must match the number of rows.
    const ParticlePropertyRow kVelocityRows[] = {
        {"VelocityModule.x.scalar", kParticlePropertyFloat},
        {"VelocityModule.y.scalar", kParticlePropertyFloat},
        {"VelocityModule.z.scalar", kParticlePropertyFloat},
    };
    const ParticlePropertyRow kForceRows[] = {
        {"ForceModule.x.scalar", kParticlePropertyFloat},
        {"ForceModule.y.scalar", kParticlePropertyFloat},
        {"ForceModule.z.scalar", kParticlePropertyFloat},
        {"ForceModule.randomizePerFrame", kParticlePropertyBool},
    };

    template<class M>
    MinMaxCurve& Axis(M& m, int index)
    {
        // Any index other than 0 and 1 gives z, so the force bindings have to deal with their row
        // 3 before they call this.
        return index == 0 ? m.x : (index == 1 ? m.y : m.z);
    }
}

VelocityModulePropertyBindings::VelocityModulePropertyBindings() : ParticleModulePropertyBindings(kVelocityRows, 3) {}

float VelocityModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    // The cast only serves to reach the module through a getter that a const system does not
    // offer; the value is read and nothing is changed.
    return Axis(const_cast<ParticleSystem&>(system).GetVelocityModule(), index).GetScalar();
}

void VelocityModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    Axis(system.GetVelocityModule(), index).SetScalar(value);
}

ForceModulePropertyBindings::ForceModulePropertyBindings() : ParticleModulePropertyBindings(kForceRows, 4) {}

float ForceModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    ForceModule& m = const_cast<ParticleSystem&>(system).GetForceModule();
    // The flag travels through the float interface as 1 or 0; Set takes any value other than 0 as
    // true, so 0.5 switches it on.
    if (index == 3)
        return m.randomizePerFrame ? 1.0F : 0.0F;
    return Axis(m, index).GetScalar();
}

void ForceModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    ForceModule& m = system.GetForceModule();
    if (index == 3)
        m.randomizePerFrame = value != 0.0F;
    else
        Axis(m, index).SetScalar(value);
}
