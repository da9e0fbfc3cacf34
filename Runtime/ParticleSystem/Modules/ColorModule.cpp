/*
 * Tints a caller's colour array by gradients over particle age or speed, and exposes the gradient
 * colours and the speed range as float properties. Both batch updates hand a function giving the
 * gradient position to one shared routine, which picks an evaluation path by gradient mode and
 * multiplies the results into the array in blocks. The one-particle versions derive the same
 * position and random byte from a single particle, so a query follows the batch result. The
 * property tables and the channel lookup share one index order and must change together.
 */
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include <algorithm>
#include <cfloat>
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
    // colours[i] *= eval(i) for every particle: the gradient's colours are
    // made a block at a time, then multiplied in one pass over the block's
    // bytes (which the compiler widens across channels and particles).
    template<class Eval>
    void MultiplyInBlocks(ColorRGBA32* colors, size_t n, Eval eval)
    {
        // The block lives on the stack, so no allocation grows with the particle count. With 600
        // particles the passes cover 256, 256 and 88 colours; with none the loop body never runs.
        const size_t kBlock = 256;
        ColorRGBA32 block[kBlock];
        for (size_t start = 0; start < n; start += kBlock)
        {
            const size_t m = std::min(kBlock, n - start);
            for (size_t j = 0; j < m; ++j)
                block[j] = eval(start + j);
            MultiplyColors(colors + start, block, m);
        }
    }

    // colours[i] *= the gradient at x(i), the random byte drawn only where
    // the mode mixes.
    template<class X>
    void MultiplyByGradient(const MinMaxGradient& gradient, const ParticleSystemParticles& particles, uint32_t offset, ColorRGBA32* colors,
                            X x)
    {
        // The fast form is built once per call, before the loop, and its cost is spread over the
        // whole particle array.
        OptimizedMinMaxGradient fast;
        gradient.InitializeOptimized(fast);
        const MinMaxGradientEvalMode mode = GetGradientEvalMode(gradient);
        const size_t n = particles.array_size();
        const uint32_t* seeds = particles.randomSeed.data();
        switch (mode)
        {
            case kGEMGradient:
                MultiplyInBlocks(colors, n, [&](size_t i) { return fast.max.Evaluate(x(i)); });
                break;
            // The mix byte comes from the particle's stored seed plus a fixed offset, not from a
            // running generator, so a particle keeps its place between the two gradients from
            // frame to frame while its seed stays the same.
            case kGEMGradientMinMax:
                MultiplyInBlocks(colors, n, [&](size_t i) {
                    const float t = x(i);
                    return Lerp(fast.min.Evaluate(t), fast.max.Evaluate(t), GenerateRandomByte(seeds[i] + offset));
                });
                break;
            default:
                MultiplyInBlocks(colors, n, [&](size_t i) { return Evaluate(gradient, x(i), GenerateRandomByte(seeds[i] + offset)); });
                break;
        }
    }

    // Age as a fraction of the lifetime: a start of 4 with 3 remaining gives 0.25. A zero start
    // lifetime yields 0 instead of a division by zero.
    float SingleAge(const ParticleSystemParticle& p)
    {
        return p.startLifetime != 0.0F ? (p.startLifetime - p.remainingLifetime) / p.startLifetime : 0.0F;
    }
}

// The array must hold at least as many colours as there are particles, since it is multiplied in
// place at the same indices. Age is stored as a percentage, so 25 becomes gradient position 0.25.
void ColorModule::Update(const ParticleSystemParticles& particles, ColorRGBA32* colors) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kColorOverLifetimeModuleMarker], nullptr);
    const float* age = particles.agePercent.data();
    MultiplyByGradient(gradient, particles, kParticleRandomOffsetColor, colors, [age](size_t i) { return age[i] * 0.01F; });
}

// Must use the same random offset as the batch update; a different one would pick another mix for
// the same particle.
void ColorModule::UpdateSingle(const ParticleSystemParticle& particle, ColorRGBA32& color) const
{
    color *= Evaluate(gradient, SingleAge(particle), GenerateRandomByte(particle.randomSeed + kParticleRandomOffsetColor));
}

void ColorBySpeedModule::CheckConsistency()
{
    ParticleSettingClamp clamp("ColorBySpeedModule");
    // The upper end is settled first because the lower end is then limited by it: a range of 5 to
    // 2 becomes 1.999 to 2.
    range.y = clamp(range.y, -FLT_MAX, FLT_MAX, 1.0F);
    range.x = std::min(clamp(range.x, -FLT_MAX, FLT_MAX, 0.0F), range.y - 0.001F);
}

void ColorBySpeedModule::Update(const ParticleSystemParticles& particles, ColorRGBA32* colors) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kColorByVelocityModuleMarker], nullptr);
    // The range is turned into a scale and offset once, leaving the per-particle work to the speed
    // itself. That speed is the length of the summed velocities: (3, 0, 0) with an animated (0, 4,
    // 0) counts as 5.
    const Vector2f so = SpeedRangeScaleOffset(range, false);
    const ParticleSystemVector3Array& v = particles.velocity;
    const ParticleSystemVector3Array& a = particles.animatedVelocity;
    MultiplyByGradient(gradient, particles, kParticleRandomOffsetColorBySpeed, colors,
                       [&](size_t i) { return InverseLerpFast01(so, Magnitude(v.xyz(i) + a.xyz(i))); });
}

void ColorBySpeedModule::UpdateSingle(const ParticleSystemParticle& particle, ColorRGBA32& color) const
{
    const float x = InverseLerpFast01(SpeedRangeScaleOffset(range, false), Magnitude(particle.velocity + particle.animatedVelocity));
    color *= Evaluate(gradient, x, GenerateRandomByte(particle.randomSeed + kParticleRandomOffsetColorBySpeed));
}

// ---- Bindings -------------------------------------------------------------------

namespace
{
    const ParticlePropertyRow kColorRows[] = {
        {"ColorModule.gradient.minColor.r", kParticlePropertyFloat}, {"ColorModule.gradient.minColor.g", kParticlePropertyFloat},
        {"ColorModule.gradient.minColor.b", kParticlePropertyFloat}, {"ColorModule.gradient.minColor.a", kParticlePropertyFloat},
        {"ColorModule.gradient.maxColor.r", kParticlePropertyFloat}, {"ColorModule.gradient.maxColor.g", kParticlePropertyFloat},
        {"ColorModule.gradient.maxColor.b", kParticlePropertyFloat}, {"ColorModule.gradient.maxColor.a", kParticlePropertyFloat},
    };
    // Rows 0 to 7 follow the same channel order as the table above, so both classes can share the
    // channel lookup; rows 8 and 9 are the range ends, which Get and Set handle by index.
    const ParticlePropertyRow kColorBySpeedRows[] = {
        {"ColorBySpeedModule.gradient.minColor.r", kParticlePropertyFloat}, {"ColorBySpeedModule.gradient.minColor.g", kParticlePropertyFloat},
        {"ColorBySpeedModule.gradient.minColor.b", kParticlePropertyFloat}, {"ColorBySpeedModule.gradient.minColor.a", kParticlePropertyFloat},
        {"ColorBySpeedModule.gradient.maxColor.r", kParticlePropertyFloat}, {"ColorBySpeedModule.gradient.maxColor.g", kParticlePropertyFloat},
        {"ColorBySpeedModule.gradient.maxColor.b", kParticlePropertyFloat}, {"ColorBySpeedModule.gradient.maxColor.a", kParticlePropertyFloat},
        {"ColorBySpeedModule.range.x", kParticlePropertyFloat},            {"ColorBySpeedModule.range.y", kParticlePropertyFloat},
    };

    // Rows 0-7: the channels of minColor then maxColor.
    uint8_t& Channel(MinMaxGradient& g, int index)
    {
        // Index 6 selects maxColor, and 6 % 4 = 2 selects its b. The returned reference serves
        // reading and writing alike; callers must keep the index within 0 to 7.
        ColorRGBA32& c = index < 4 ? g.minColor : g.maxColor;
        uint8_t* const channels[] = {&c.r, &c.g, &c.b, &c.a};
        return *channels[index % 4];
    }
}

ColorModulePropertyBindings::ColorModulePropertyBindings() : ParticleModulePropertyBindings(kColorRows, 8) {}

float ColorModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    // The cast serves to reach the module through a const system; the channel is just read. The
    // byte is returned on its own 0 to 255 scale, not normalised.
    return float(Channel(const_cast<ParticleSystem&>(system).GetColorModule().gradient, index));
}

void ColorModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    Channel(system.GetColorModule().gradient, index) = ParticlePropertyByte(value);
}

ColorBySpeedModulePropertyBindings::ColorBySpeedModulePropertyBindings() : ParticleModulePropertyBindings(kColorBySpeedRows, 10) {}

float ColorBySpeedModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    ColorBySpeedModule& m = const_cast<ParticleSystem&>(system).GetColorBySpeedModule();
    // Range rows must be split off before the channel lookup, which would otherwise map index 8 to
    // maxColor.r.
    if (index >= 8)
        return index == 8 ? m.range.x : m.range.y;
    return float(Channel(m.gradient, index));
}

void ColorBySpeedModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    ColorBySpeedModule& m = system.GetColorBySpeedModule();
    if (index == 8)
        m.range.x = value;
    else if (index == 9)
        m.range.y = value;
    else
        Channel(m.gradient, index) = ParticlePropertyByte(value);
}
