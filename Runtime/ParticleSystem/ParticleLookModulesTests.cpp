// Colour, size and rotation over lifetime and by speed, the texture sheet,
// and the animation binding of module values.
#include <gtest/gtest.h>
#include <algorithm>
#include <zlib.h>
#include <cmath>
#include <cstring>
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/ParticleLifetimeModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemPropertyBinding.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemVertexWriters.h"
#include "Runtime/ParticleSystem/ParticleModulesTestSupport.h"
#include "Testing/FuzzSeedWriter.h"

namespace
{
    // A gradient from colour a at 0 to colour b at 1 (alpha likewise).
    GradientNEW TwoKeys(const ColorRGBAf& a, const ColorRGBAf& b)
    {
        GradientNEW g;
        // The colour keys are built from the whole colour, but the alpha curve comes from its own
        // two keys below, so alpha has to be copied across by hand.
        const GradientNEW::ColorKey colors[] = {GradientNEW::ColorKey(a, 0.0F), GradientNEW::ColorKey(b, 1.0F)};
        GradientNEW::AlphaKey alphas[2];
        alphas[0].m_Alpha = a.a;
        alphas[0].m_Time = 0.0F;
        alphas[1].m_Alpha = b.a;
        alphas[1].m_Time = 1.0F;
        g.SetKeys(colors, 2, alphas, 2);
        return g;
    }

    void SetLinear(MinMaxCurve& c, float scale)
    {
        // Only the max curve is made linear, which is enough because the single-curve state never
        // reads the min curve. Both the stored curve and its polynomial form are written, so the
        // two agree without a rebuild.
        c.SetState(kMMCCurve);
        SetPolynomialCurveToLinear(c.GetMaxCurve(), c.polyCurves.max);
        c.SetScalar(scale);
    }
}

// ---- Colour ---------------------------------------------------------------------

class ParticleColor : public ParticleSystemTest
{
};

// The products fit c * (o + 1) >> 8: 128 x 127 gives 128 * 128 >> 8 = 64, and 200 x 255 gives
// exactly 200, so multiplying by white changes nothing. An ordinary division by 255 with the
// fraction dropped would give 63 for the first of these.
TEST_F(ParticleColor, ChannelArithmeticRoundsDown)
{
    struct Case { uint8_t c, o, product; };
    const Case products[] = {{200, 255, 200}, {200, 0, 0}, {128, 255, 128}, {128, 127, 64}, {255, 255, 255}, {1, 254, 0}};
    for (const Case& c : products)
    {
        ColorRGBA32 x(c.c, c.c, c.c, c.c);
        x *= ColorRGBA32(c.o, c.o, c.o, c.o);
        EXPECT_EQ(c.product, x.r) << int(c.c) << " x " << int(c.o);
        EXPECT_EQ(c.product, x.a);
    }
    struct LerpCase { uint8_t a, b; unsigned f; uint8_t out; };
    // The factor runs from 0 to 256, not 255, so 256 reaches the second colour exactly. The two
    // last rows put the result at 1.5 from either side; it becomes 1 both times, so the direction
    // of the blend does not change the rounding.
    const LerpCase lerps[] = {{200, 100, 128, 150}, {200, 100, 0, 200}, {200, 100, 256, 100}, {100, 200, 128, 150}, {0, 3, 128, 1}, {3, 0, 128, 1}};
    for (const LerpCase& l : lerps)
    {
        // Red and blue carry the case while green and alpha hold constants, so a blend that mixes
        // up neighbouring channels shows in the result.
        const ColorRGBA32 r = Lerp(ColorRGBA32(l.a, 0, l.a, 255), ColorRGBA32(l.b, 0, l.b, 255), l.f);
        EXPECT_EQ(l.out, r.r) << int(l.a) << " " << int(l.b) << " " << l.f;
        EXPECT_EQ(l.out, r.b);
    }
}

TEST_F(ParticleColor, TheFastGradientGivesTheFloorMeanBetweenKeys)
{
    OptimizedGradient fast;
    // Blue starts at 101, an odd value, so its middle is 50.5 and shows the rounding: the floor is
    // 50. Likewise 255 and 0 meet at 127.5 and give 127.
    TwoKeys(ColorRGBAf(1.0F, 0.0F, 101.0F / 255.0F, 1.0F), ColorRGBAf(0.0F, 1.0F, 0.0F, 0.0F)).InitializeOptimized(fast);
    const ColorRGBA32 mid = fast.Evaluate(0.5F);
    EXPECT_EQ(127, mid.r);
    EXPECT_EQ(127, mid.g);
    EXPECT_EQ(50, mid.b);
    EXPECT_EQ(127, mid.a);
    EXPECT_EQ(255, fast.Evaluate(-3.0F).r) << "held to the first key";
    // Green is 0 at the first key and 255 at the last, so a 0 here means that NaN reads as the
    // start of the gradient.
    EXPECT_EQ(0, fast.Evaluate(NAN).g);
    OptimizedGradient one;
    // Only the count is set. The white result must come from the count check, before any key is
    // looked at.
    one.count = 1;
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), one.Evaluate(0.3F)) << "fewer than two keys is white";
}

// The fast gradient is evaluated inline without the float-to-word helper,
// and the colour modules multiply a block of evaluated colours at a time:
// on a table of gradients (two to eight keys of each kind, shared and close
// times) and of ages (the ends, the keys themselves, NaN, out of range), both
// give exactly what the search of the sorted keys and the per-channel
// product give.
TEST_F(ParticleColor, TheInlineGradientAndTheBlockedProductMatchTheSearchAndTheChannelProduct)
{
    // The reference: a plain linear search over the sorted keys, written to be easy to check
    // rather than fast. It works on 16-bit times, as the fast gradient stores them.
    const auto searched = [](const OptimizedGradient& g, float t) {
        if (g.count < 2)
            return ColorRGBA32(255, 255, 255, 255);
        uint32_t w = NormalizedToWord(t);
        // Holding the time between the first and last key also keeps the unsigned subtraction
        // below from wrapping: w is at least times[0] for the first pair, and for a later pair the
        // previous test has already shown that w is above times[i - 1].
        w = std::min(std::max(w, g.times[0]), g.times[g.count - 1]);
        // The first key at or after w ends the search, so with keys at equal times the earliest
        // match decides. The product shifted by 16 is the 0 to 256 factor Lerp takes.
        for (uint32_t i = 1; i < g.count; ++i)
            if (w <= g.times[i])
                return Lerp(g.colors[i - 1], g.colors[i], ((w - g.times[i - 1]) * g.reciprocals[i]) >> 16);
        return g.colors[g.count - 1];
    };
    // A fixed seed gives the same gradients and ages on every run, so a failure can be repeated.
    Rand rand(77);
    std::vector<GradientNEW> gradients;
    for (int g = 0; g < 40; ++g)
    {
        GradientNEW::ColorKey colors[8];
        GradientNEW::AlphaKey alphas[8];
        // The remainder is 0 to 6, so each kind gets 2 to 8 keys and never overruns the arrays of
        // eight.
        const int nc = 2 + int(rand.Get() % 7), na = 2 + int(rand.Get() % 7);
        // Every fourth gradient spaces its colour keys 1e-5 apart, less than one step of a 16-bit
        // time (1 / 65535 is about 1.5e-5), so neighbours can land on the same stored time. The
        // others take random times, handed to SetKeys in no order.
        for (int k = 0; k < nc; ++k)
            colors[k] = GradientNEW::ColorKey(ColorRGBAf(rand.GetFloat(), rand.GetFloat(), rand.GetFloat(), 1.0F),
                                              g % 4 == 0 ? float(k) * 1e-5F : rand.GetFloat());
        // Every fifth gradient puts its alpha keys on the colour keys' times, so the merged key
        // list meets duplicates. The remainder by nc keeps the index among the colour keys that
        // were filled in.
        for (int k = 0; k < na; ++k)
            alphas[k] = GradientNEW::AlphaKey(rand.GetFloat(), g % 5 == 0 ? colors[k % nc].m_Time : rand.GetFloat());
        GradientNEW gradient;
        gradient.SetKeys(colors, nc, alphas, na);
        gradients.push_back(gradient);
    }
    gradients.push_back(TwoKeys(ColorRGBAf(1.0F, 0.0F, 0.5F, 1.0F), ColorRGBAf(0.0F, 1.0F, 0.0F, 0.0F)));
    std::vector<float> ages = {0.0F, 1.0F, -0.5F, 2.0F, NAN, INFINITY, -INFINITY, 0.5F, 1e-6F, 0.99999F};
    for (int k = 0; k < 300; ++k)
        ages.push_back(rand.GetFloat());
    for (const GradientNEW& gradient : gradients)
    {
        OptimizedGradient fast;
        gradient.InitializeOptimized(fast);
        // A copy for each gradient, because the times added below belong to its own keys. A key's
        // exact time is where choosing the wrong neighbouring pair would show.
        std::vector<float> at = ages;
        for (uint32_t k = 0; k < fast.count; ++k)
            at.push_back(float(fast.times[k]) / 65535.0F);
        for (float t : at)
            ASSERT_EQ(searched(fast, t), fast.Evaluate(t)) << "age " << t << ", " << fast.count << " keys";
    }

    // Sets that end inside a block, on its end and one past it.
    for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(257), size_t(1000)})
        for (int state : {kMMGGradient, kMMGRandomBetweenTwoGradients, kMMGRandomBetweenTwoColors})
        {
            ParticleSet set(n);
            // Particles store age in percent, hence the factor 100. The odd ages (NaN, the
            // infinities, out of range) come first in the list, so every set larger than nine
            // particles contains them all.
            for (size_t i = 0; i < n; ++i)
                set.particles.agePercent[i] = ages[i % ages.size()] * 100.0F;
            ColorModule m;
            // There are 41 gradients and the two indices differ by 7, so the min and max gradients
            // are never the same entry and swapping them can be noticed.
            m.gradient.maxGradient = gradients[n % gradients.size()];
            m.gradient.minGradient = gradients[(n + 7) % gradients.size()];
            m.gradient.minColor = ColorRGBA32(10, 200, 30, 90);
            m.gradient.minMaxState = int16_t(state);
            std::vector<ColorRGBA32> colors(n), expected(n);
            // Each channel follows its own pattern, wrapping at 256, so neither a shifted particle
            // nor a swapped channel is likely to match by chance. Both arrays start equal because
            // the update multiplies in place.
            for (size_t i = 0; i < n; ++i)
                colors[i] = expected[i] = ColorRGBA32(uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13 + 5), uint8_t(i * 3));
            // With n = 0 there is nothing to point at, so the update must not touch the pointer
            // for an empty set.
            m.Update(set.particles, colors.data());
            // The loop as it was: one colour evaluated and multiplied in at a time.
            OptimizedMinMaxGradient fast;
            m.gradient.InitializeOptimized(fast);
            const MinMaxGradientEvalMode mode = GetGradientEvalMode(m.gradient);
            for (size_t i = 0; i < n; ++i)
            {
                const float t = set.particles.agePercent[i] * 0.01F;
                // The draw depends only on the particle's seed and the colour offset. The
                // reference must use the same offset as the module, or the two random modes would
                // differ on nearly every particle.
                const unsigned r = GenerateRandomByte(set.particles.randomSeed[i] + kParticleRandomOffsetColor);
                if (mode == kGEMGradient)
                    expected[i] *= fast.max.Evaluate(t);
                else if (mode == kGEMGradientMinMax)
                    expected[i] *= Lerp(fast.min.Evaluate(t), fast.max.Evaluate(t), r);
                else
                    expected[i] *= Evaluate(m.gradient, t, r);
            }
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(expected[i], colors[i]) << "particle " << i << " of " << n << ", mode " << state;
        }
}

// The array starts at 200, 100, 50 while the set's own particles are white. Getting 200, 100, 50
// back from a white gradient shows that the module scales the array it is given and does not start
// again from the particles' colours.
TEST_F(ParticleColor, OverLifetimeMultipliesTheCopiedColours)
{
    struct Case { ColorRGBAf key; ColorRGBA32 expected; };
    const Case cases[] = {
        {ColorRGBAf(1.0F, 1.0F, 1.0F, 1.0F), ColorRGBA32(200, 100, 50, 255)},
        {ColorRGBAf(0.0F, 0.0F, 0.0F, 0.0F), ColorRGBA32(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        ParticleSet set(5);
        ColorModule m;
        m.gradient.maxGradient = TwoKeys(c.key, c.key);
        ColorRGBA32 colors[5];
        for (ColorRGBA32& x : colors)
            x = ColorRGBA32(200, 100, 50, 255);
        m.Update(set.particles, colors);
        for (const ColorRGBA32& x : colors)
            EXPECT_EQ(c.expected, x);
    }
}

TEST_F(ParticleColor, BySpeedMapsTheRangeAndSurvivesAnEmptyOne)
{
    ParticleSet set(2);
    set.particles.velocity.assign(0, Vector3f(15.0F, 0.0F, 0.0F));
    set.particles.velocity.assign(1, Vector3f(0.0F, 3.0F, 0.0F));
    // Speed is the length of velocity plus animated velocity: (0, 3, 4) has length 5, halfway
    // through the range 0 to 10. Without the animated part it would be 3 and the colour near 76.
    set.particles.animatedVelocity.assign(1, Vector3f(0.0F, 0.0F, 4.0F));
    ColorBySpeedModule m;
    m.gradient.maxGradient = TwoKeys(ColorRGBAf(0.0F, 0.0F, 0.0F, 1.0F), ColorRGBAf(1.0F, 1.0F, 1.0F, 1.0F));
    m.range = Vector2f(0.0F, 10.0F);
    ColorRGBA32 colors[2] = {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255)};
    m.Update(set.particles, colors);
    EXPECT_EQ(255, colors[0].r) << "faster than the range: the end";
    EXPECT_NEAR(127, colors[1].r, 1) << "speed 5: the middle";
    // A binding may leave the range empty; the speed still maps to 0 or 1.
    m.range = Vector2f(5.0F, 5.0F);
    ColorRGBA32 again[2] = {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255)};
    m.Update(set.particles, again);
    // Particle 0 has speed 15, above both equal ends, so it must map to 1 and stay white. A plain
    // division by the range's width of 0 would not give a usable position.
    EXPECT_EQ(255, again[0].r);
    m.range = Vector2f(3.0F, 2.0F);
    m.CheckConsistency();
    // The upper end is kept and the lower one is moved to 0.001 below it: (3, 2) becomes (1.999,
    // 2). The rotation by speed module repairs its range the other way round.
    EXPECT_FLOAT_EQ(1.999F, m.range.x);
    EXPECT_EQ(2.0F, m.range.y);
}

TEST_F(ParticleColor, TheSingleQueryAtLifetimeZeroUsesTheStart)
{
    ColorModule m;
    m.gradient.maxGradient = TwoKeys(ColorRGBAf(1.0F, 0.0F, 0.0F, 1.0F), ColorRGBAf(0.0F, 0.0F, 1.0F, 1.0F));
    ParticleSystemParticle p = {};
    // With a start lifetime of 0 the age would be 0 / 0. The query must choose the first key, red,
    // instead.
    p.startLifetime = 0.0F;
    p.remainingLifetime = 0.0F;
    ColorRGBA32 c(255, 255, 255, 255);
    m.UpdateSingle(p, c);
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), c);
    // A particle with none of its 2 seconds left has age 1 and gets the last key, blue.
    p.startLifetime = 2.0F;
    p.remainingLifetime = 0.0F;
    // The colour is multiplied in place, so it has to be white again; red times blue would leave
    // black.
    c = ColorRGBA32(255, 255, 255, 255);
    m.UpdateSingle(p, c);
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), c);
}

// ---- Size -----------------------------------------------------------------------

class ParticleSize : public ParticleSystemTest
{
};

TEST_F(ParticleSize, CurvesScaleTheCopiedSizesNeverBelowZero)
{
    ParticleSet set(4, 50.0F);
    // Switches on the y and z sizes. Without it the module has no reason to scale the second and
    // third arrays.
    set.particles.SetUses3DSize();
    SizeModule m;
    // A factor of -1 would turn the sizes negative; they must stop at 0.
    m.curves.curve.SetScalar(-1.0F);
    m.curves.curve.SetState(kMMCScalar);
    float x[4] = {1, 1, 1, 1}, y[4] = {2, 2, 2, 2}, z[4] = {3, 3, 3, 3};
    float* sizes[3] = {x, y, z};
    m.Update(set.particles, sizes);
    EXPECT_EQ(0.0F, x[0]);
    EXPECT_EQ(0.0F, z[3]);
    // Separate axes off: curve scales all three, y and z curves unused.
    m.curves.curve.SetScalar(0.5F);
    // The y curve is given a factor of 9 while separate axes are off, so reading it by mistake
    // would give 18 instead of 1.
    m.curves.y.SetScalar(9.0F);
    m.curves.y.SetState(kMMCScalar);
    float a[4] = {2, 2, 2, 2}, b[4] = {2, 2, 2, 2}, c[4] = {2, 2, 2, 2};
    float* s2[3] = {a, b, c};
    m.Update(set.particles, s2);
    EXPECT_EQ(1.0F, a[1]);
    EXPECT_EQ(1.0F, b[1]);
    EXPECT_EQ(1.0F, c[1]);
    m.separateAxes = true;
    m.Update(set.particles, s2);
    // The arrays keep the result of the update before, so b goes from 2 to 1 with the shared
    // factor 0.5 and then to 9 with its own curve.
    EXPECT_EQ(9.0F, b[1]);
}

// All three axes have the same limits, so equal results mean they share one random draw per
// particle. A draw for each axis would stretch particles that should keep their proportions.
TEST_F(ParticleSize, RandomConstantsGiveOneFactorForAllAxes)
{
    ParticleSet set(16);
    set.particles.SetUses3DSize();
    SizeModule m;
    m.separateAxes = true;
    for (MinMaxCurve* c : {&m.curves.curve, &m.curves.y, &m.curves.z})
    {
        c->SetScalar(4.0F);
        // The min curve is set apart from the max curve, otherwise every draw would give the same
        // factor and the check for variation would prove nothing.
        SetPolynomialCurveToValue(c->GetMinCurve(), c->polyCurves.min, 0.25F);
        c->SetState(kMMCTwoConstants);
    }
    float x[16], y[16], z[16];
    std::fill(x, x + 16, 1.0F);
    std::fill(y, y + 16, 1.0F);
    std::fill(z, z + 16, 1.0F);
    float* sizes[3] = {x, y, z};
    m.Update(set.particles, sizes);
    bool varied = false;
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(x[i], y[i]);
        EXPECT_EQ(x[i], z[i]);
        varied = varied || x[i] != x[0];
    }
    EXPECT_TRUE(varied) << "particles draw their own factor";
}

// Speeds 1, 3 and 9 over the range 2 to 4 map to 0, 0.5 and 1: below the range, (3 - 2) / 2, and
// above it.
TEST_F(ParticleSize, BySpeedAndTheSingleQuery)
{
    ParticleSet set(3);
    set.particles.velocity.assign(0, Vector3f(1.0F, 0.0F, 0.0F));
    set.particles.velocity.assign(1, Vector3f(3.0F, 0.0F, 0.0F));
    set.particles.velocity.assign(2, Vector3f(9.0F, 0.0F, 0.0F));
    SizeBySpeedModule m;
    SetLinear(m.curves.curve, 1.0F);
    m.range = Vector2f(2.0F, 4.0F);
    float x[3] = {1, 1, 1};
    // All three pointers name the same array. As 3D size is off, only one axis may be scaled;
    // scaling all three would turn the 0.5 into 0.125.
    float* sizes[3] = {x, x, x};
    m.Update(set.particles, sizes);
    EXPECT_NEAR(0.0F, x[0], 1e-6F);
    EXPECT_NEAR(0.5F, x[1], 1e-5F);
    EXPECT_NEAR(1.0F, x[2], 1e-5F);
    SizeModule lifetime;
    SetLinear(lifetime.curves.curve, 2.0F);
    ParticleSystemParticle p = {};
    Vector3f size(3.0F, 3.0F, 3.0F);
    lifetime.UpdateSingle(p, true, size);
    EXPECT_NEAR(0.0F, size.x, 1e-6F) << "start lifetime 0 reads the curve at 0";
}

// ---- Rotation -------------------------------------------------------------------

class ParticleRotation : public ParticleSystemTest
{
};

// The first argument after the particles is the share of them that turn the other way: 0 turns
// none, 1 turns all, and 0.5 about half, chosen per particle.
TEST_F(ParticleRotation, TheDefaultTurnsAQuarterOfPiPerSecondEitherWay)
{
    struct Case { float randomize, speed; };
    const Case cases[] = {{0.0F, 0.7853982F}, {1.0F, -0.7853982F}};
    for (const Case& c : cases)
    {
        ParticleSet set(20);
        // The module adds into the rotational speed channel, so the channel has to be on before
        // the update.
        set.particles.SetUsesRotationalSpeed();
        RotationModule m;
        m.Update(set.readOnly, set.state, set.particles, c.randomize, 0, set.size());
        for (size_t i = 0; i < set.size(); ++i)
            EXPECT_FLOAT_EQ(c.speed, set.particles.rotationalSpeed[2][i]) << i;
    }
    ParticleSet half(200);
    half.particles.SetUsesRotationalSpeed();
    RotationModule m;
    m.Update(half.readOnly, half.state, half.particles, 0.5F, 0, half.size());
    int negative = 0;
    for (size_t i = 0; i < half.size(); ++i)
        negative += half.particles.rotationalSpeed[2][i] < 0.0F ? 1 : 0;
    // Half of 200 is 100, and the bounds leave 40 on either side. The set's seeds are fixed by
    // index, so the count does not change from run to run.
    EXPECT_GT(negative, 60);
    EXPECT_LT(negative, 140);
}

TEST_F(ParticleRotation, BothModulesAddUpInTheComponentsStage)
{
    ParticleSystem& system = Make();
    system.GetInitialModule().startSpeed.SetScalar(5.0F);
    RotationModule& r = system.GetRotationModule();
    RotationBySpeedModule& s = system.GetRotationBySpeedModule();
    // Both modules are enabled before the particles are emitted, so the rotational speed channel
    // is in use by the time the stage runs.
    r.SetEnabled(true);
    s.SetEnabled(true);
    r.curves.curve.SetScalar(1.0F);
    s.curves.curve.SetScalar(2.0F);
    system.Emit(4);
    ParticleSystemParticles& p = system.GetParticles();
    ASSERT_TRUE(p.usesRotationalSpeed);
    // Two steps are needed to see the reset: each module adds its speed, 1 + 2 = 3, and the second
    // step must again give 3. If the stage did not clear the sums first, it would give 6.
    for (int step = 0; step < 2; ++step)
    {
        ParticleSystem::UpdateModulesPreSimulationIncremental(system, system.GetReadOnlyState(), system.GetState(), p, 0, p.array_size(),
                                                             0.02F);
        for (size_t i = 0; i < p.array_size(); ++i)
            EXPECT_FLOAT_EQ(3.0F, p.rotationalSpeed[2][i]);
    }
}

TEST_F(ParticleRotation, BySpeedMapsTheRangeAndClosedFormIntegrates)
{
    ParticleSet set(2);
    set.particles.SetUsesRotationalSpeed();
    // Speed 5 in the range 0 to 10 is position 0.5, and the linear curve returns it unchanged as
    // the turning speed.
    set.SetVelocity(Vector3f(0.0F, 0.0F, 5.0F));
    RotationBySpeedModule m;
    SetLinear(m.curves.curve, 1.0F);
    m.range = Vector2f(0.0F, 10.0F);
    m.Update(set.readOnly, set.state, set.particles, 0.0F, 0, 2);
    EXPECT_NEAR(0.5F, set.particles.rotationalSpeed[2][0], 1e-5F);
    m.range = Vector2f(5.0F, 5.0F);
    m.CheckConsistency();
    EXPECT_EQ(5.0F, m.range.x);
    // Here the lower end is kept and the upper one is raised by 0.001, so the range cannot have
    // zero width.
    EXPECT_FLOAT_EQ(5.001F, m.range.y);

    // The closed form writes the angle itself, so this set never switches on the speed channel. At
    // 40% of a 3 second life 1.2 seconds have passed, and 2 radians per second give 2.4.
    ParticleSet aged(3, 40.0F, 3.0F);
    RotationModule r;
    r.curves.curve.SetScalar(2.0F);
    r.UpdateProcedural(aged.state, aged.particles, 0.0F);
    EXPECT_NEAR(2.0F * 3.0F * 0.4F, aged.particles.rotation[2][1], 1e-5F);
}

// ---- Texture sheet ----------------------------------------------------------------

class ParticleTextureSheet : public ParticleSystemTest
{
};

// The position is the fraction of curve value times cycles. The rebuilt curve ends at 0.9999: at
// 75% it gives 0.749925, times 2 is 1.49985, and the fraction is 0.49985. At 50% the product is
// 0.9999, the last frame; with a curve ending at 1 it would be 1 and wrap to the first frame.
TEST_F(ParticleTextureSheet, TheWholeSheetAdvancesByCycles)
{
    struct Case { float agePercent, position; };
    const Case cases[] = {{50.0F, 0.9999F}, {75.0F, 0.49985F}, {0.0F, 0.0F}};
    UVModule m;
    m.cycles = 2.0F;
    // Rebuilding must come before the update, as it brings the curve's end down from 1 to 0.9999;
    // the check on the fresh module below shows the value before that.
    m.frameOverTime.BuildCurves();
    for (const Case& c : cases)
    {
        ParticleSet set(1, c.agePercent);
        // Starts at a value no frame can have, so an output left unwritten fails the check.
        float out = -1.0F;
        m.Update(set.particles, &out);
        EXPECT_NEAR(c.position, out, 1e-5F) << c.agePercent;
    }
    UVModule fresh;
    EXPECT_FLOAT_EQ(1.0F, fresh.frameOverTime.polyCurves.max.Evaluate(1.0F)) << "the linear curve until the next rebuild";
}

// Positions run over the whole sheet, so with four rows each row covers a quarter: row 2 is 0.5 up
// to 0.75, and floor(position * 4) gives the row back.
TEST_F(ParticleTextureSheet, ASingleRowStaysInItsRow)
{
    for (bool random : {false, true})
    {
        UVModule m;
        m.tilesX = m.tilesY = 4;
        m.animationType = UVModule::kSingleRow;
        m.rowIndex = 2;
        m.randomRow = random;
        m.frameOverTime.BuildCurves();
        ParticleSet set(64, 37.0F);
        float out[64];
        m.Update(set.particles, out);
        for (size_t i = 0; i < 64; ++i)
        {
            const int row = int(std::floor(out[i] * 4.0F));
            if (!random)
                EXPECT_EQ(2, row) << out[i];
            EXPECT_GE(row, 0);
            EXPECT_LT(row, 4);
        }
        // A row drawn anew on each update would make particles jump between rows from frame to
        // frame, so the second run must match byte for byte.
        float again[64];
        m.Update(set.particles, again);
        EXPECT_EQ(0, std::memcmp(out, again, sizeof(out))) << "the row depends only on the seed";
    }
    // 0.99999994 is the largest float below 1; times 4 it is still below 4 and gives index 3. A
    // draw of 1 would give 4, so the index is held to the last one, and NaN is sent to 0 because
    // converting it to an integer is undefined.
    EXPECT_EQ(3, RandomIndex(0.99999994F, 4));
    EXPECT_EQ(3, RandomIndex(1.0F, 4)) << "a draw of exactly 1 stays on the sheet";
    EXPECT_EQ(0, RandomIndex(NAN, 4));
}

TEST_F(ParticleTextureSheet, TheLastRowsLastFrameStaysOnTheSheet)
{
    // A frame just short of the row's end: the blend of the row's two ends
    // rounded past 1 on some sheets, a frame past the last tile, whose UVs
    // lie outside the texture.
    for (int tilesY = 1; tilesY <= 128; ++tilesY)
        for (int tilesX : {1, 3})
        {
            UVModule m;
            m.tilesX = tilesX;
            m.tilesY = tilesY;
            m.animationType = UVModule::kSingleRow;
            // The last row ends at exactly 1, so any rounding up at its end leaves the sheet. In
            // earlier rows it would only spill into the next row.
            m.rowIndex = tilesY - 1;
            m.randomRow = false;
            // The frame curve is held at 0, so the position within the row comes from the start
            // frame alone, set to the largest float below 1.
            m.frameOverTime.SetScalar(0.0F);
            m.frameOverTime.SetState(kMMCScalar);
            m.startFrame.SetScalar(0.99999994F);
            ParticleSet set(1, 0.0F);
            float out = -1.0F;
            m.Update(set.particles, &out);
            const float total = float(tilesX * tilesY);
            EXPECT_LT(out, 1.0F) << tilesX << " x " << tilesY;
            // Frames are numbered from 0 to tiles - 1, so on a 3 x 128 sheet a position of 1 would
            // ask for frame 384 when the last one is 383.
            EXPECT_LT(int(out * total), tilesX * tilesY) << tilesX << " x " << tilesY << ": frame past the last tile";
        }
    // The whole sheet, at a position a hair below 0 (a frame curve dipping under 0).
    UVModule whole;
    whole.tilesX = whole.tilesY = 4;
    whole.frameOverTime.SetState(kMMCScalar);
    // The fraction of -1e-9 is 0.999999999, which as a float rounds to 1. Taking the fraction is
    // therefore not enough to stay on the sheet; the result must also be held below 1, or frame 16
    // of 16 is read.
    whole.frameOverTime.SetScalar(-1e-9F);
    ParticleSet set(1, 50.0F);
    float out = -1.0F;
    whole.Update(set.particles, &out);
    EXPECT_LT(out, 1.0F) << "the whole sheet";
    EXPECT_LT(int(out * 16.0F), 16) << "the whole sheet: frame past the last tile";
}

TEST_F(ParticleTextureSheet, StoredValuesAreCorrectedInOrder)
{
    // The stored values come first, then the same fields as they must be after the correction.
    struct Case { int type, tilesX, tilesY, row; float cycles; int type2, tilesX2, tilesY2, row2; float cycles2; };
    // The row is limited by the corrected tile count: in the third case tilesY goes from 0 to 1
    // first, and only then can row 3 become 0. Cycles become a whole number of at least 1, so 2.7
    // gives 2, and both 0.5 and NaN give 1. The value 2147483520 is the largest float below 2^31,
    // so the result still fits a 32-bit integer.
    const Case cases[] = {
        {5, 2, 4, 7, 2.7F, 1, 2, 4, 3, 2.0F},
        {-3, 0, 4, -1, 0.5F, 0, 1, 4, 0, 1.0F},
        {0, 2, 0, 3, 1e30F, 0, 2, 1, 0, 2147483520.0F},
        {1, 3, 3, 1, NAN, 1, 3, 3, 1, 1.0F},
    };
    for (const Case& c : cases)
    {
        UVModule m;
        m.animationType = c.type;
        m.tilesX = c.tilesX;
        m.tilesY = c.tilesY;
        m.rowIndex = c.row;
        m.cycles = c.cycles;
        m.frameOverTime.SetScalar(3.0F);
        m.startFrame.SetScalar(-1.0F);
        m.CheckConsistency();
        EXPECT_EQ(c.type2, m.animationType);
        EXPECT_EQ(c.tilesX2, m.tilesX);
        EXPECT_EQ(c.tilesY2, m.tilesY);
        EXPECT_EQ(c.row2, m.rowIndex);
        EXPECT_EQ(c.cycles2, m.cycles);
        EXPECT_FLOAT_EQ(0.9999F, m.frameOverTime.GetScalar());
        EXPECT_EQ(0.0F, m.startFrame.GetScalar());
    }
}

// 70000 x 70000 is 4,900,000,000, more than 32 bits hold; wrapped, it would be 605,032,704 and
// look like an ordinary count. A sheet that large reports no frames, and the update must still
// write 0 to its outputs.
TEST_F(ParticleTextureSheet, AHugeSheetHasNoFrames)
{
    UVModule m;
    m.tilesX = 70000;
    m.tilesY = 70000;
    EXPECT_EQ(int64_t(70000) * 70000, m.GetTileCount()) << "the product in 64 bits";
    EXPECT_FALSE(m.HasFrames());
    ParticleSet set(3, 60.0F);
    float out[3] = {5, 5, 5};
    m.Update(set.particles, out);
    EXPECT_EQ(0.0F, out[0]);
    EXPECT_EQ(0.0F, out[2]);
    // 65536 tiles are still accepted, so the limit lies somewhere above that.
    m.tilesX = 256;
    m.tilesY = 256;
    EXPECT_TRUE(m.HasFrames());
}

TEST_F(ParticleTextureSheet, TheComponentHandsTilesAndFramesToItsDraws)
{
    ParticleSystem& system = Make();
    UVModule& uv = system.GetUVModule();
    uv.SetEnabled(true);
    uv.tilesX = 2;
    uv.tilesY = 2;
    int x = 0, y = 0;
    system.GetNumTiles(x, y);
    EXPECT_EQ(2, x);
    EXPECT_EQ(2, y);
    system.Emit(3);
    // The per-draw arrays are sized from the live particle count, so they have to be created after
    // the emission.
    ParticleSystemParticlesTempData perDraw(system.GetParticleCount(), true, false);
    ParticleSystem::UpdateModulesNonIncremental(system.GetNonIncrementalModules(), system.GetParticles(), perDraw);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_GE(perDraw.sheetFrames[i], 0.0F);
        // 1 itself is excluded: it would select a tile after the last of the four.
        EXPECT_LT(perDraw.sheetFrames[i], 1.0F);
    }
}

// ---- Animation binding --------------------------------------------------------------

namespace
{
    // Stands in for the animation module and keeps only the last registration. It does not own the
    // binding, so the pointer is good only until the binding is cleaned up.
    class RecordingAnimation : public IAnimation
    {
    public:
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override
        {
            registeredClass = classID;
            registeredType = customType;
            registered = binding;
        }
        int registeredClass = 0, registeredType = 0;
        IAnimationBinding* registered = nullptr;
    };

    // Hashes the path's characters without the closing zero. Going through zlib gives the tests a
    // value that does not depend on the engine's own hashing.
    uint32_t ZlibCRC(const char* path)
    {
        return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(path), uInt(std::strlen(path))));
    }
}

class ParticlePropertyBinding : public ParticleSystemTest
{
};

TEST_F(ParticlePropertyBinding, PathsHashToTheStandardCRCAndKnowTheirTypes)
{
    const ParticleSystemPropertyBinding binding;
    struct Case { const char* path; uint32_t crc; int type; };
    // The first three hashes are written out as numbers, so they also pin the stored attribute
    // values; the loop compares every row with zlib as well.
    const Case cases[] = {
        {"InitialModule.gravityModifier", 0x482BAC13u, kParticlePropertyFloat},
        {"looping", 0x372B461Du, kParticlePropertyBool},
        {"startDelay", 0x11C7B246u, kParticlePropertyFloat},
        {"CollisionModule.m_Bounce.scalar", ZlibCRC("CollisionModule.m_Bounce.scalar"), kParticlePropertyFloat},
        {"CollisionModule.interiorCollisions", ZlibCRC("CollisionModule.interiorCollisions"), kParticlePropertyBool},
    };
    for (const Case& c : cases)
    {
        KorviEngine::Animation::GenericBinding out;
        EXPECT_TRUE(binding.GenerateBinding(c.path, false, out)) << c.path;
        EXPECT_EQ(c.crc, out.attribute) << c.path;
        EXPECT_EQ(c.crc, ZlibCRC(c.path));
        EXPECT_EQ(c.type, binding.GetClassIDForAttribute(out.attribute)) << c.path;
    }
    KorviEngine::Animation::GenericBinding unknown;
    EXPECT_FALSE(binding.GenerateBinding("CollisionModule.maxKillSpeed", false, unknown)) << "not animatable";
    EXPECT_FALSE(binding.GenerateBinding("VelocityModule.w.scalar", false, unknown));
    // The attribute left by the failed calls must not name a property, so its type is -1.
    EXPECT_EQ(-1, binding.GetClassIDForAttribute(unknown.attribute));
}

TEST_F(ParticlePropertyBinding, EveryRegisteredPathIsFoundUnderZlibsCRC)
{
    const ParticleSystemPropertyBinding binding;
    const ParticleModulePropertyMap& table = binding.GetProperties();
    // The terms add up to 75. A property added or removed changes the table's size, and this sum
    // has to be changed with it.
    EXPECT_EQ(size_t(5 + 7 + 10 + 8 + 1 + 4 + 1 + 20 + 5 + 3 + 5 + 3 + 3), table.size());
    uint32_t previous = 0;
    bool first = true;
    for (const auto& entry : table)
    {
        // The strict comparison also catches two paths with the same hash, which could not be told
        // apart in a lookup. The flag is needed because the first attribute has no predecessor,
        // and 0 < 0 would fail if it were 0.
        EXPECT_TRUE(first || previous < entry.first) << "sorted, each attribute once";
        previous = entry.first;
        first = false;
        // An entry holds its group of bindings and a row index rather than the path, so the path
        // is fetched through the group's own type. An index pointing at the wrong row shows as a
        // hash that does not match.
        const ParticleModulePropertyBindings& rows = static_cast<const ParticleModulePropertyBindings&>(*entry.second.bindings);
        const char* path = rows.GetRow(entry.second.index).path;
        EXPECT_EQ(ZlibCRC(path), entry.first) << path;
        EXPECT_EQ(rows.GetRow(entry.second.index).valueType, entry.second.valueType);
    }
}

// Lookups go through an index beside the sorted table: on every registered
// attribute, and on unregistered ones sharing its low bits (the index's
// slot), it finds exactly the row a search of the sorted table finds.
TEST_F(ParticlePropertyBinding, TheAttributeIndexFindsTheSameRowAsTheSortedTable)
{
    const ParticleSystemPropertyBinding binding;
    const ParticleModulePropertyMap& table = binding.GetProperties();
    // Returns a pointer into the table, so the comparison with Find below is by address: an equal
    // row in another place would not pass.
    const auto searched = [&table](uint32_t attribute) -> const ParticleModuleProperty* {
        const auto it = std::lower_bound(table.begin(), table.end(), attribute,
                                         [](const ParticleModulePropertyMap::value_type& e, uint32_t a) { return e.first < a; });
        return it != table.end() && it->first == attribute ? &it->second : nullptr;
    };
    // The extremes of the 32-bit range, and the two neighbours of 0x482BAC13, the attribute of
    // InitialModule.gravityModifier.
    std::vector<uint32_t> attributes = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x482BAC12u, 0x482BAC14u};
    for (const auto& entry : table)
    {
        attributes.push_back(entry.first);
        // Flips one bit at a time, from bit 4 to bit 31 in steps of 3, which gives ten near misses
        // per attribute with the lowest four bits unchanged.
        for (int bit = 4; bit < 32; bit += 3)
            attributes.push_back(entry.first ^ (1u << bit));
        attributes.push_back(entry.first + 1u);
    }
    size_t found = 0;
    for (uint32_t attribute : attributes)
    {
        const ParticleModuleProperty* expected = searched(attribute);
        EXPECT_EQ(expected, binding.Find(attribute)) << std::hex << attribute;
        EXPECT_EQ(expected != nullptr ? expected->valueType : -1, binding.GetClassIDForAttribute(attribute)) << std::hex << attribute;
        found += expected != nullptr;
    }
    // Makes sure the comparison was not between null pointers throughout. It is a lower bound
    // because a changed attribute may happen to equal another registered one.
    EXPECT_GE(found, table.size());
}

TEST_F(ParticlePropertyBinding, BoundCurvesReadAndWriteTheirSystem)
{
    ParticleSystem& system = Make();
    const ParticleSystemPropertyBinding binding;
    KorviEngine::Animation::GenericBinding generic;
    ASSERT_TRUE(binding.GenerateBinding("ClampVelocityModule.dampen", false, generic));
    KorviEngine::Animation::BoundCurve bound;
    // Reads and writes receive only the bound curve, so it has to carry the system they act on.
    bound.targetObject = &system;
    EXPECT_EQ(int(kParticlePropertyFloat), binding.BindValue(system, generic, bound));
    binding.SetFloatValue(bound, 0.25F);
    EXPECT_EQ(0.25F, system.GetClampVelocityModule().dampen);
    EXPECT_EQ(0.25F, binding.GetFloatValue(bound));
    ASSERT_TRUE(binding.GenerateBinding("ExternalForcesModule.multiplier", false, generic));
    // Binding the same curve again points it at the new property, so the next write goes to the
    // multiplier and no longer to dampen.
    binding.BindValue(system, generic, bound);
    binding.SetFloatValue(bound, -2.0F);
    EXPECT_EQ(-2.0F, system.GetExternalForcesModule().multiplier);

    // A copy of a binding that just worked, with only the reference flag changed, so the refusal
    // can come from nothing else. The curve must keep its index of 77.
    KorviEngine::Animation::GenericBinding reference = generic;
    reference.isPPtrCurve = 1;
    KorviEngine::Animation::BoundCurve untouched;
    untouched.SetCustomIndex(77);
    EXPECT_EQ(-1, binding.BindValue(system, reference, untouched));
    EXPECT_EQ(77, untouched.GetCustomIndex());

    KorviEngine::Animation::BoundCurve stranger;
    stranger.targetObject = &system;
    // The target is valid but the index is far beyond the 75 rows. A read must give 0 and a write
    // must change nothing, so the multiplier keeps the -2 written before.
    stranger.SetCustomIndex(12345);
    EXPECT_EQ(0.0F, binding.GetFloatValue(stranger));
    binding.SetFloatValue(stranger, 9.0F);
    EXPECT_EQ(-2.0F, system.GetExternalForcesModule().multiplier);
}

// The animation interface and the binding are global, so the test saves the interface first and
// puts it back at the end. Its checks are all of the kind that continue after a failure, so the
// restoring lines are still reached.
TEST_F(ParticlePropertyBinding, RegistersOnlyWithAnAnimationModule)
{
    IAnimation* previous = GetIAnimation();
    ParticleSystemPropertyBinding::CleanupParticleSystemAnimationBindingInterface();
    SetIAnimation(nullptr);
    ParticleSystemPropertyBinding::InitializeParticleSystemAnimationBindingInterface();
    EXPECT_EQ(nullptr, ParticleSystemPropertyBinding::Get());
    // Nothing was registered this time, so cleanup also has to cope with a binding that does not
    // exist.
    ParticleSystemPropertyBinding::CleanupParticleSystemAnimationBindingInterface();
    RecordingAnimation animation;
    SetIAnimation(&animation);
    ParticleSystemPropertyBinding::InitializeParticleSystemAnimationBindingInterface();
    EXPECT_EQ(198, animation.registeredClass);
    EXPECT_EQ(27, animation.registeredType);
    EXPECT_EQ(ParticleSystemPropertyBinding::Get(), animation.registered);
    // The binding's address must be a multiple of 16.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(ParticleSystemPropertyBinding::Get()) % 16);
    // Has to run before the local animation object goes out of scope and before the old interface
    // returns, so that no registration outlives the object it was made with.
    ParticleSystemPropertyBinding::CleanupParticleSystemAnimationBindingInterface();
    EXPECT_EQ(nullptr, ParticleSystemPropertyBinding::Get());
    SetIAnimation(previous);
    // Other tests may rely on the binding, so it is made again, but only if there was an interface
    // to register it with.
    if (previous != nullptr)
        ParticleSystemPropertyBinding::InitializeParticleSystemAnimationBindingInterface();
}

// The lifetime modules' fuzz seeds: each module's stored form as the writer
// stores it, for the streamed and the safe reader (first byte as in
// fuzz/ParticleLifetimeModulesFuzzer.cpp).
TEST(ParticleLifetimeModules, DISABLED_WritesTheFuzzSeeds)
{
    // The DISABLED_ prefix keeps this out of normal runs, as it writes files; googletest runs it
    // only when disabled tests are asked for.
    VelocityModule velocity;
    velocity.y.SetScalar(2.0F);
    ForceModule force;
    ClampVelocityModule limit;
    InheritVelocityModule inherit;
    ExternalForcesModule wind;
    ColorModule colour;
    ColorBySpeedModule colourBySpeed;
    SizeModule size;
    SizeBySpeedModule sizeBySpeed;
    RotationModule rotation;
    RotationBySpeedModule rotationBySpeed;
    UVModule sheet;
    sheet.tilesX = sheet.tilesY = 2;
    // The order matters: the position in this array is the number written in the seed's first
    // byte, and the names below are matched by the same position. A new module needs its entry at
    // the same place in both lists and a higher loop bound.
    WrittenForm forms[] = {WrittenForm(velocity), WrittenForm(force),         WrittenForm(limit),        WrittenForm(inherit),
                           WrittenForm(wind),     WrittenForm(colour),        WrittenForm(colourBySpeed), WrittenForm(size),
                           WrittenForm(sizeBySpeed), WrittenForm(rotation),   WrittenForm(rotationBySpeed), WrittenForm(sheet)};
    const char* const names[] = {"velocity", "force", "limit", "inherit", "wind", "colour", "colour-by-speed", "size", "size-by-speed",
                                 "rotation", "rotation-by-speed", "sheet"};
    for (uint8_t r = 0; r < 12; ++r)
    {
        // The index stays below 16, so it fits in the low four bits and the two flags added for
        // the safe reader cannot disturb it: for index 11 the bytes are 11 and 91.
        const uint8_t streamed = r, safe = uint8_t(r | 16 | 64);
        ASSERT_TRUE(WriteFuzzSeed("ParticleLifetimeModulesFuzzer", names[r], forms[r].bytes.data(), forms[r].bytes.size(), &streamed, 1));
        ASSERT_TRUE(WriteFuzzSeed("ParticleLifetimeModulesFuzzer", (std::string(names[r]) + "-safe").c_str(), forms[r].bytes.data(),
                                  forms[r].bytes.size(), &safe, 1));
    }
}
