/*
 * Turns a requested wind direction and strength into the fifteen vectors the tree shaders read,
 * changing smoothly over time. The setters record a start, a target and an end time, counted from
 * the last time the model was given. Advance then does the moving in a fixed order: gust,
 * direction, strength, level pair, oscillation clocks, shader table. Later steps read what earlier
 * ones set, while the gust step still sees the strength of the previous call. The gust generator
 * is shared by all instances; the rest of the state belongs to one model.
 */
#include "Runtime/Terrain/SpeedTreeWind.h"
#include <cmath>
#include <cstring>

// Indexed by EOptions, so the order must follow the enum. The asset's Transfer also uses these
// strings as the names of the stored flags, so renaming one changes the stored form.
const char* const SpeedTreeWind::kOptionNames[NUM_WIND_OPTIONS] = {
    "GLOBAL_WIND", "GLOBAL_PRESERVE_SHAPE",
    "BRANCH_SIMPLE_1", "BRANCH_DIRECTIONAL_1", "BRANCH_DIRECTIONAL_FROND_1", "BRANCH_TURBULENCE_1", "BRANCH_WHIP_1", "BRANCH_OSC_COMPLEX_1",
    "BRANCH_SIMPLE_2", "BRANCH_DIRECTIONAL_2", "BRANCH_DIRECTIONAL_FROND_2", "BRANCH_TURBULENCE_2", "BRANCH_WHIP_2", "BRANCH_OSC_COMPLEX_2",
    "LEAF_RIPPLE_VERTEX_NORMAL_1", "LEAF_RIPPLE_COMPUTED_1", "LEAF_TUMBLE_1", "LEAF_TWITCH_1", "LEAF_OCCLUSION_1",
    "LEAF_RIPPLE_VERTEX_NORMAL_2", "LEAF_RIPPLE_COMPUTED_2", "LEAF_TUMBLE_2", "LEAF_TWITCH_2", "LEAF_OCCLUSION_2",
    "FROND_RIPPLE_ONE_SIDED", "FROND_RIPPLE_TWO_SIDED", "FROND_RIPPLE_ADJUST_LIGHTING", "ROLLING",
};

namespace
{
    const Vector3f kInitialDirection(1.0f, 0.0f, 0.0f);
    // The float 0.01 widened, as the gust chance is scaled with it.
    const double kGustChanceScale = double(0.01f);
    const float kTwitchRateEpsilon = 1.1920928955078125e-07f;

    // 0 to 1 over [start, end]; 1 when the two are equal.
    double TransitionWeight(double time, double start, double end)
    {
        if (end == start)
            return 1.0;
        const double t = (time - start) / (end - start);
        return t <= 0.0 ? 0.0 : (t >= 1.0 ? 1.0 : t);
    }

    // Seconds a change takes: half the response for no change, rising in a straight line to the
    // full response for an amount of 1. A response of 5 and an amount of 0.4 give 2 + 1.5 = 3.5.
    float ResponseTime(float response, float amount)
    {
        return response * amount + response * 0.5f * (1.0f - amount);
    }

    // An S-curve that does not quite touch its ends: about 0.0025 at 0, 0.5 at 0.5 and 0.9975 at
    // 1.
    double Sigmoid(double u) { return 1.0 / (1.0 + std::exp(-(12.0 * u - 6.0))); }

    // Tests for a length of exactly zero, without a tolerance, so a very short vector is still
    // brought to unit length.
    Vector3f NormalizeOrZeroExact(const Vector3f& v)
    {
        const float length = Magnitude(v);
        return length == 0.0f ? Vector3f::zero : v / length;
    }
}

// All winds draw from this one state, so the gusts of one tree depend on which others drew before
// it. A changed number or order of draws in Gust shifts the sequence for all of them.
Rand& SpeedTreeWind::GetGustRandom()
{
    static Rand s_Random(0);
    return s_Random;
}

// A last time of -1 marks a model that has not been stepped yet; Advance tests for it.
SpeedTreeWind::SpeedTreeWind()
    : m_vBranchAnchor(Vector3f::zero), m_fMaxBranchLevel1Length(0.0f), m_fCurrentStrength(0.0f), m_vCurrentDirection(kInitialDirection),
      m_dLastTime(-1.0), m_bGustingEnabled(false), m_fGustStrength(0.0f), m_dGustTarget(0.0), m_dGustRiseEnd(0.0), m_dGustEnd(0.0),
      m_dGustStart(0.0), m_dGustStrengthAtStart(1.0), m_dGustFallStart(0.0), m_fTargetStrength(0.0f), m_dStrengthTransitionStart(0.0),
      m_dStrengthTransitionEnd(0.0), m_fStartStrength(0.0f), m_vTargetDirection(kInitialDirection), m_vMiddleDirection(kInitialDirection),
      m_dDirectionTransitionStart(0.0), m_dDirectionTransitionEnd(0.0), m_vStartDirection(kInitialDirection)
{
    std::memset(m_abOptions, 0, sizeof(m_abOptions));
    std::memset(m_afOscillationDeltas, 0, sizeof(m_afOscillationDeltas));
    std::memset(m_afOscillationTimes, 0, sizeof(m_afOscillationTimes));
    for (Vector4f& v : m_afShaderTable)
        v = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
}

void SpeedTreeWind::SetTreeValues(const Vector3f& branchAnchor, float maxBranchLength)
{
    m_vBranchAnchor = branchAnchor;
    m_fMaxBranchLevel1Length = maxBranchLength;
}

// Leaves the clocks, transitions, gust state and gusting switch of this model alone, so settings
// can be replaced while the wind runs. The shader table keeps its old values until the next
// Advance.
void SpeedTreeWind::CopySettingsFrom(const SpeedTreeWind* other)
{
    m_sParams = other->m_sParams;
    m_vBranchAnchor = other->m_vBranchAnchor;
    m_fMaxBranchLevel1Length = other->m_fMaxBranchLevel1Length;
    std::memcpy(m_abOptions, other->m_abOptions, sizeof(m_abOptions));
}

// Jumps without a transition. With all four directions equal, any blend weight gives the same
// direction, so the direction times need no reset; equal strength times make Advance hold the
// start strength.
void SpeedTreeWind::SetInitialDirectionAndStrength(const Vector4f& v)
{
    const Vector3f direction(v.x, v.y, v.z);
    m_vCurrentDirection = m_vMiddleDirection = m_vStartDirection = m_vTargetDirection = direction;
    m_fCurrentStrength = m_fStartStrength = m_fTargetStrength = v.w;
    m_dStrengthTransitionStart = m_dStrengthTransitionEnd = m_dLastTime;
}

void SpeedTreeWind::SetDirectionAndStrength(const Vector4f& v)
{
    const Vector3f direction(v.x, v.y, v.z);
    // Compared with the target, not the current value, so a caller can repeat one request every
    // frame. Otherwise each call would restart the transition and push its end away.
    if (direction.x != m_vTargetDirection.x || direction.y != m_vTargetDirection.y || direction.z != m_vTargetDirection.z)
    {
        m_vTargetDirection = direction;
        m_vStartDirection = m_vCurrentDirection;
        m_dDirectionTransitionStart = m_dLastTime;
        // A way point between the old and new direction. From (1,0,0) to (-1,0,0) it is zero, and
        // normalising in Advance then gives the start direction through the first half and the
        // target through the second.
        m_vMiddleDirection = NormalizeOrZeroExact((m_vCurrentDirection + m_vTargetDirection) * 0.5f);
        // For unit vectors this is 0 for the same direction, 0.5 for a right angle and 1 for the
        // opposite one. With the default response of 2.5 a right angle takes 1.25 + 0.625 = 1.875
        // seconds.
        const float amount = 1.0f - (Dot(m_vCurrentDirection, m_vTargetDirection) + 1.0f) * 0.5f;
        m_dDirectionTransitionEnd = m_dLastTime + double(ResponseTime(m_sParams.m_fDirectionResponse, amount));
    }
    if (v.w != m_fTargetStrength)
    {
        m_dStrengthTransitionStart = m_dLastTime;
        // Starting from the strength reached so far keeps a request made in mid-transition from
        // causing a jump.
        m_fStartStrength = m_fCurrentStrength;
        m_fTargetStrength = v.w;
        const float amount = std::fabs(v.w - m_fCurrentStrength);
        m_dStrengthTransitionEnd = m_dLastTime + double(ResponseTime(m_sParams.m_fStrengthResponse, amount));
    }
}

// Compares exactly. Gusts do not count, as their strength is kept apart from the current strength.
bool SpeedTreeWind::InTransition() const
{
    return m_vCurrentDirection.x != m_vTargetDirection.x || m_vCurrentDirection.y != m_vTargetDirection.y ||
        m_vCurrentDirection.z != m_vTargetDirection.z || m_fCurrentStrength != m_fTargetStrength;
}

void SpeedTreeWind::ComputeOscillationTimes(float* times) const
{
    for (int k = 0; k < kNumOscillationKinds; ++k)
        times[k] += m_afOscillationDeltas[k];
}

// Amounts and clocks become 0, while the inverse height, height exponent, leeward scalars and
// frond lighting scalar become 1.
void SpeedTreeWind::WriteNeutralTable()
{
    Vector4f* t = m_afShaderTable;
    t[0] = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
    t[1] = Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    t[2] = t[3] = t[9] = t[12] = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    t[4].x = t[4].y = 0.0f;
    t[5].x = t[5].y = t[5].z = 0.0f;
    t[6].x = t[6].y = t[6].z = 0.0f;
    t[7].x = t[7].y = 0.0f;
    t[8].x = t[8].y = 0.0f, t[8].z = 1.0f;
    t[11].x = t[11].y = 0.0f, t[11].z = 1.0f;
    t[10].x = t[10].y = t[10].z = 0.0f;
    t[13].x = t[13].y = t[13].z = 0.0f;
    t[14] = Vector4f(0.0f, 0.0f, 0.0f, 1.0f);
}

void SpeedTreeWind::Advance(bool enabled, double time)
{
    // The first step has no earlier time to measure from; taking zero keeps the clocks from
    // leaping by the whole absolute time.
    const double elapsed = m_dLastTime == -1.0 ? 0.0 : time - m_dLastTime;
    m_dLastTime = time;
    // The time is already noted, so after a disabled stretch the clocks go on from where they
    // stood instead of catching up.
    if (!enabled)
    {
        WriteNeutralTable();
        return;
    }
    if (m_bGustingEnabled)
        Gust(time, elapsed);

    // Direction: eased through the middle direction.
    {
        const float t = float(TransitionWeight(time, m_dDirectionTransitionStart, m_dDirectionTransitionEnd));
        // Half linear, half smoothstep: t = 0.25 gives 0.125 + 0.078125 = 0.203125. That lies in
        // the first half, so s = 0.40625 of the middle direction is mixed with 0.59375 of the
        // start.
        const float eased = 0.5f * t + 0.5f * t * t * (3.0f - 2.0f * t);
        Vector3f current;
        if (eased < 0.5f)
        {
            const float s = 2.0f * eased;
            current = m_vMiddleDirection * s + m_vStartDirection * (1.0f - s);
        }
        else
        {
            const float s = 2.0f * (eased - 0.5f);
            current = m_vTargetDirection * s + m_vMiddleDirection * (1.0f - s);
        }
        m_vCurrentDirection = NormalizeOrZeroExact(current);
    }
    // Strength: a still transition keeps the start strength.
    {
        float s = 0.0f;
        // TransitionWeight would return 1 for equal times and so jump to the target, hence the
        // separate test.
        if (m_dStrengthTransitionEnd != m_dStrengthTransitionStart)
        {
            s = float(TransitionWeight(time, m_dStrengthTransitionStart, m_dStrengthTransitionEnd));
            s = s * s * (3.0f - 2.0f * s);
        }
        m_fCurrentStrength = s * m_fTargetStrength + (1.0f - s) * m_fStartStrength;
    }
    float effective = m_fCurrentStrength + m_fGustStrength;
    effective = effective < 0.0f ? 0.0f : (effective > 1.0f ? 1.0f : effective);

    // Picks the two neighbouring strength levels that LerpLevel blends, so this must come before
    // its first use below. An effective strength of 0.5 gives 4.5: levels 4 and 5, half of each.
    const float level = 9.0f * effective;
    m_iLevel0 = int(level);
    m_iLevel1 = m_iLevel0 + 1;
    m_fLevelFrac = level - float(m_iLevel0);
    // Full strength gives level 9 and a neighbour of 10, which would read past the ten values.
    if (m_iLevel1 > 9)
        m_iLevel0 = m_iLevel1 = 9, m_fLevelFrac = 0.0f;
    if (m_iLevel0 < 0)
        m_iLevel0 = m_iLevel1 = 0, m_fLevelFrac = 0.0f;

    // Adding rate times elapsed, rather than multiplying the rate by absolute time, lets the rate
    // change with strength without a jump in phase. A rate of 10 over 0.02 seconds adds 0.2.
    for (int k = 0; k < kNumOscillationKinds; ++k)
    {
        m_afOscillationDeltas[k] = float(elapsed * double(LerpLevel(m_sParams.m_afOscillation[k])));
        m_afOscillationTimes[k] += m_afOscillationDeltas[k];
    }

    float anchorPoint[3];
    ComputeWindAnchor(anchorPoint);
    const Vector3f anchor(anchorPoint[0], anchorPoint[1], anchorPoint[2]);
    const float anchorLength = Magnitude(anchor);
    // The table holds the anchor as a unit vector with its length in w.
    const Vector4f anchorVector = anchorLength == 0.0f ? Vector4f(0.0f, 0.0f, 0.0f, 0.0f) : Vector4f(anchor / anchorLength, anchorLength);

    const SParams& p = m_sParams;
    const SBranchWindLevel& b1 = p.m_sBranch[0];
    const SBranchWindLevel& b2 = p.m_sBranch[1];
    const float* clocks = m_afOscillationTimes;
    float sharpness[2];
    for (int g = 0; g < 2; ++g)
    {
        const float rate = LerpLevel(p.m_afOscillation[g == 0 ? kOscLeaf1Twitch : kOscLeaf2Twitch]);
        // Falls as the twitch rate rises: a rate of 2 and a sharpness of 20 give 0.5 * 20 * 10 =
        // 100. A rate near zero yields 0 instead of a huge quotient.
        sharpness[g] = rate < kTwitchRateEpsilon ? 0.0f : (1.0f / rate) * p.m_sLeaf[g].m_fTwitchSharpness * 10.0f;
    }
    Vector4f* t = m_afShaderTable;
    t[0] = Vector4f(m_vCurrentDirection, effective);
    // The height goes in as its reciprocal, 50 becoming 0.02, with 1 standing in for a height of
    // zero.
    t[1] = Vector4f(clocks[kOscGlobal], LerpLevel(p.m_afGlobalDistance), p.m_fGlobalHeight == 0.0f ? 1.0f : 1.0f / p.m_fGlobalHeight,
                    p.m_fGlobalHeightExponent);
    t[2] = Vector4f(clocks[kOscBranch1], LerpLevel(b1.m_afDistance), clocks[kOscBranch2], LerpLevel(b2.m_afDistance));
    t[3] = Vector4f(b1.m_fTwitch, b1.m_fTwitchFreqScale, b2.m_fTwitch, b2.m_fTwitchFreqScale);
    t[4].x = LerpLevel(b1.m_afWhip), t[4].y = LerpLevel(b2.m_afWhip);
    t[5] = anchorVector;
    t[6].x = LerpLevel(p.m_afGlobalDirectionAdherence);
    t[6].y = LerpLevel(b1.m_afDirectionAdherence) * (m_abOptions[BRANCH_DIRECTIONAL_1] ? m_fMaxBranchLevel1Length : 1.0f);
    t[6].z = LerpLevel(b2.m_afDirectionAdherence) * (m_abOptions[BRANCH_DIRECTIONAL_2] ? m_fMaxBranchLevel1Length : 1.0f);
    t[7].x = b1.m_fTurbulence, t[7].y = b2.m_fTurbulence;
    for (int g = 0; g < 2; ++g)
    {
        const SWindGroup& leaf = p.m_sLeaf[g];
        // Group 1 fills vectors 8 to 10 and group 2 fills 11 to 13. The clock + 1 and clock + 2
        // below rely on ripple, tumble and twitch being neighbours in OscillationKind.
        const int base = g == 0 ? 8 : 11;
        const int clock = g == 0 ? kOscLeaf1Ripple : kOscLeaf2Ripple;
        t[base].x = clocks[clock], t[base].y = LerpLevel(leaf.m_afRippleDistance), t[base].z = leaf.m_fLeewardScalar;
        t[base + 1] = Vector4f(clocks[clock + 1], LerpLevel(leaf.m_afTumbleFlip), LerpLevel(leaf.m_afTumbleTwist),
                               LerpLevel(leaf.m_afTumbleDirectionAdherence));
        t[base + 2].x = LerpLevel(leaf.m_afTwitchThrow), t[base + 2].y = sharpness[g], t[base + 2].z = clocks[clock + 2];
    }
    t[14] = Vector4f(clocks[kOscFrondRipple], LerpLevel(p.m_afFrondRippleDistance), p.m_fFrondRippleTile, p.m_fFrondRippleLightingScalar);
}

// Tilts the current direction by the offset in y and walks along it from the branch anchor. Anchor
// (0,2,0), direction (1,0,0), length 3, offset 0 and scale 1 give (3,2,0). The caller provides
// room for three floats.
void SpeedTreeWind::ComputeWindAnchor(float* out) const
{
    const Vector3f v(m_vCurrentDirection.x, m_vCurrentDirection.y + m_sParams.m_fAnchorOffset, m_vCurrentDirection.z);
    const Vector3f n = NormalizeOrZeroExact(v);
    const Vector3f p = m_vBranchAnchor + n * (m_fMaxBranchLevel1Length * m_sParams.m_fAnchorDistanceScale);
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
}

void SpeedTreeWind::Gust(double time, double elapsed)
{
    const SParams& p = m_sParams;
    // A new gust may begin after the last one ended or while it holds its peak, but not during a
    // rise or fall.
    const bool holding = m_dGustRiseEnd < time && time < m_dGustFallStart;
    if (time > m_dGustEnd || holding)
    {
        Rand& random = GetGustRandom();
        const float r = RangedRandom(random, 0.0f, float(elapsed));
        // Both sides grow with elapsed, so the step length cancels out: a frequency of 25 accepts
        // the lowest quarter of the range on each eligible call. With no time elapsed, no gust
        // starts.
        if (double(r) < elapsed * double(p.m_fGustFrequency) * kGustChanceScale)
        {
            m_dGustStart = time;
            m_dGustStrengthAtStart = m_fGustStrength;
            double target = RangedRandom(random, p.m_fGustStrengthMin, p.m_fGustStrengthMax);
            // Leaves room for the steady strength: at 0.7 a drawn target of 0.5 is cut to 0.3.
            if (target > 1.0 - double(m_fCurrentStrength))
                target = 1.0 - double(m_fCurrentStrength);
            m_dGustTarget = target;
            const float amount = float(std::fabs(target - double(m_fCurrentStrength)));
            const float response = ResponseTime(p.m_fStrengthResponse, amount);
            // A gust begun during a hold can aim below the present gust strength, and then its
            // first phase is timed as a fall.
            const float scalar = target > double(m_fGustStrength) ? p.m_fGustRiseScalar : p.m_fGustFallScalar;
            // With a response of 3.5 and a scalar of 1 the rise takes 3.5 to 7 seconds, and the
            // fall below 7 to 10.5.
            m_dGustRiseEnd = time + double(scalar * RangedRandom(random, response, 2.0f * response));
            m_dGustFallStart = m_dGustRiseEnd + double(RangedRandom(random, p.m_fGustDurationMin, p.m_fGustDurationMax));
            m_dGustEnd = m_dGustFallStart + double(p.m_fGustFallScalar * RangedRandom(random, 2.0f * response, 3.0f * response));
        }
    }
    if (time < m_dGustRiseEnd)
    {
        const double u = (time - m_dGustStart) / (m_dGustRiseEnd - m_dGustStart);
        const double s = Sigmoid(u);
        m_fGustStrength = float(m_dGustTarget * s + m_dGustStrengthAtStart * (1.0 - s));
    }
    else if (time > m_dGustFallStart && m_dGustEnd > 0.0 && m_dGustEnd > m_dGustFallStart)
    {
        const double u = (time - m_dGustFallStart) / (m_dGustEnd - m_dGustFallStart);
        // Past the end u exceeds 1 and so does w: a target of 0.4 at u = 1.5 gives about -0.1,
        // which the clamp below turns into 0. That is how a finished gust dies out fully.
        const double w = 0.5 * u + 0.5 * Sigmoid(u);
        m_fGustStrength = float(m_dGustTarget * (1.0 - w));
    }
    m_fGustStrength = m_fGustStrength < 0.0f ? 0.0f : (m_fGustStrength > 1.0f ? 1.0f : m_fGustStrength);
}

// Resizes the wind with its tree: lengths are multiplied, so a factor of 2 turns a height of 50
// into 100. The anchor distance scale stays, since it multiplies the branch length, which is
// scaled already.
void SpeedTreeWind::Scale(float factor)
{
    SParams& p = m_sParams;
    for (int i = 0; i < kNumWindLevels; ++i)
    {
        p.m_afGlobalDistance[i] *= factor;
        p.m_afFrondRippleDistance[i] *= factor;
        for (int b = 0; b < 2; ++b)
        {
            p.m_sBranch[b].m_afDistance[i] *= factor;
            p.m_sLeaf[b].m_afRippleDistance[i] *= factor;
        }
    }
    p.m_fGlobalHeight *= factor;
    m_fMaxBranchLevel1Length *= factor;
    p.m_fAnchorOffset *= factor;
    m_vBranchAnchor *= factor;
    // A zero factor leaves the two divided values alone rather than making them infinite.
    if (factor != 0.0f)
    {
        for (SWindGroup& leaf : p.m_sLeaf)
            leaf.m_fRollSeparation /= factor;
        p.m_fRollingBranchLightingAdjust /= factor;
    }
}
