/*
 * Multiplies particle sizes by curve values, read at the particle's normalised age in one module
 * and at its speed in the other. The whole-array updates share one loop that takes the curve
 * position as a function of the particle's index; the one-particle queries share a scalar
 * counterpart with the same seed offsets and the same floor of 0, and the two must be changed
 * together. Results are multiplied into what the caller passes, so the sizes must be filled
 * beforehand, and both modules compound when run on the same arrays. The bindings at the end reach
 * curve scalars and range ends by row index.
 */
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include <algorithm>
#include <cfloat>
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"

namespace
{
    // x maps a particle index to its curve position. The evaluation mode is looked up once per
    // component, outside the particle loop, because it depends on the curve alone.
    template<class X>
    void ScaleSizes(const ParticleSizeCurves& curves, bool separateAxes, const ParticleSystemParticles& particles, uint32_t offset,
                    float** sizes, X x)
    {
        const size_t n = particles.array_size();
        const int components = particles.uses3DSize ? 3 : 1;
        const uint32_t* seeds = particles.randomSeed.data();
        for (int k = 0; k < components; ++k)
        {
            const MinMaxCurve& c = curves.Axis(k, separateAxes);
            const ParticleSystemCurveEvalMode mode = GetEvalMode(c);
            const bool needsRandom = EvalModeNeedsRandom(mode);
            float* out = sizes[k];
            for (size_t i = 0; i < n; ++i)
            {
                // The number comes from the particle's seed plus the module's offset, not from a
                // running generator, so a particle keeps its value from frame to frame and has the
                // same one on all three axes.
                const float r = needsRandom ? GenerateRandom(seeds[i] + offset) : 0.0F;
                // A negative curve value gives size 0 instead of a mirrored particle: size 2
                // becomes 1 at a curve value of 0.5 and 0 at -0.3.
                out[i] *= std::max(EvaluateInMode(c, mode, x(i), r), 0.0F);
            }
        }
    }

    void ScaleSingle(const ParticleSizeCurves& curves, bool separateAxes, bool threeComponents, float x, float r, Vector3f& size)
    {
        const int components = threeComponents ? 3 : 1;
        for (int k = 0; k < components; ++k)
            size[k] *= std::max(Evaluate(curves.Axis(k, separateAxes), x, r), 0.0F);
    }
}

void SizeModule::Update(const ParticleSystemParticles& particles, float** sizes) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kSizeOverLifetimeModuleMarker], nullptr);
    const float* age = particles.agePercent.data();
    // Ages are stored in percent and the curves are read from 0 to 1, so 25 becomes 0.25.
    ScaleSizes(curves, separateAxes, particles, kParticleRandomOffsetSize, sizes, [age](size_t i) { return age[i] * 0.01F; });
}

void SizeModule::UpdateSingle(const ParticleSystemParticle& p, bool threeComponents, Vector3f& size) const
{
    // Rebuilds the normalised age from the lifetimes: 4 seconds with 3 remaining gives 0.25. A
    // zero lifetime would divide by zero, so it reads the start of the curve.
    const float x = p.startLifetime != 0.0F ? (p.startLifetime - p.remainingLifetime) / p.startLifetime : 0.0F;
    ScaleSingle(curves, separateAxes, threeComponents, x, GenerateRandom(p.randomSeed + kParticleRandomOffsetSize), size);
}

void SizeBySpeedModule::CheckConsistency()
{
    ParticleSettingClamp clamp("SizeBySpeedModule");
    range.y = clamp(range.y, -FLT_MAX, FLT_MAX, 1.0F);
    // range.y is settled first because it limits range.x: a range of 5 to 2 becomes 1.999 to 2.
    range.x = std::min(clamp(range.x, -FLT_MAX, FLT_MAX, 0.0F), range.y - 0.001F);
}

void SizeBySpeedModule::Update(const ParticleSystemParticles& particles, float** sizes) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kSizeOverVelocityModuleMarker], nullptr);
    const Vector2f so = SpeedRangeScaleOffset(range, false);
    const ParticleSystemVector3Array& v = particles.velocity;
    const ParticleSystemVector3Array& a = particles.animatedVelocity;
    // The speed is the length of the summed velocities, not the sum of two lengths, so opposite
    // velocities cancel out and read the curve at the range's low end.
    ScaleSizes(curves, separateAxes, particles, kParticleRandomOffsetSizeBySpeed, sizes,
               [&](size_t i) { return InverseLerpFast01(so, Magnitude(v.xyz(i) + a.xyz(i))); });
}

void SizeBySpeedModule::UpdateSingle(const ParticleSystemParticle& p, bool threeComponents, Vector3f& size) const
{
    const float x = InverseLerpFast01(SpeedRangeScaleOffset(range, false), Magnitude(p.velocity + p.animatedVelocity));
    ScaleSingle(curves, separateAxes, threeComponents, x, GenerateRandom(p.randomSeed + kParticleRandomOffsetSizeBySpeed), size);
}

// ---- Bindings -------------------------------------------------------------------

namespace
{
    // The row order is the index that Get and Set receive, so it must match SizeCurve and the
    // count given to the constructor.
    const ParticlePropertyRow kSizeRows[] = {
        {"SizeModule.curve.scalar", kParticlePropertyFloat},
        {"SizeModule.y.scalar", kParticlePropertyFloat},
        {"SizeModule.z.scalar", kParticlePropertyFloat},
    };
    // The three curves come first, in the same order as above, so that SizeCurve serves both
    // tables; the range ends follow as 3 and 4.
    const ParticlePropertyRow kSizeBySpeedRows[] = {
        {"SizeBySpeedModule.curve.scalar", kParticlePropertyFloat}, {"SizeBySpeedModule.y.scalar", kParticlePropertyFloat},
        {"SizeBySpeedModule.z.scalar", kParticlePropertyFloat},     {"SizeBySpeedModule.range.x", kParticlePropertyFloat},
        {"SizeBySpeedModule.range.y", kParticlePropertyFloat},
    };

    MinMaxCurve& SizeCurve(ParticleSizeCurves& c, int index) { return index == 0 ? c.curve : (index == 1 ? c.y : c.z); }
}

SizeModulePropertyBindings::SizeModulePropertyBindings() : ParticleModulePropertyBindings(kSizeRows, 3) {}

float SizeModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    // The cast is only needed to reach the module through its accessor; the curve is read, not
    // changed.
    return SizeCurve(const_cast<ParticleSystem&>(system).GetSizeModule().curves, index).GetScalar();
}

void SizeModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    SizeCurve(system.GetSizeModule().curves, index).SetScalar(value);
}

SizeBySpeedModulePropertyBindings::SizeBySpeedModulePropertyBindings() : ParticleModulePropertyBindings(kSizeBySpeedRows, 5) {}

float SizeBySpeedModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    SizeBySpeedModule& m = const_cast<ParticleSystem&>(system).GetSizeBySpeedModule();
    if (index >= 3)
        return index == 3 ? m.range.x : m.range.y;
    return SizeCurve(m.curves, index).GetScalar();
}

void SizeBySpeedModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    SizeBySpeedModule& m = system.GetSizeBySpeedModule();
    if (index == 3)
        m.range.x = value;
    else if (index == 4)
        m.range.y = value;
    else
        SizeCurve(m.curves, index).SetScalar(value);
}
