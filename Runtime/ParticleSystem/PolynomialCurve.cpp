/*
 * Turns keyframed curves into one cubic per segment and integrates them in place, so the value or
 * its integral at a given age needs no stepping. Build the segments first, run one of the two
 * integrations once, then use the evaluation and extremes that match it. Integration overwrites
 * the coefficients, so a caller that needs several forms copies the built curve beforehand. The
 * compact form remembers one join and the velocity reached there, while the longer one keeps
 * running sums per segment. The root finders supply the turning points for the range of the single
 * integral.
 */
#include "Runtime/ParticleSystem/PolynomialCurve.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Camera/LightProbes.h"

namespace
{
    // Slack for the end keys of the compact form only; the longer form compares with 0 and 1
    // exactly.
    const float kPolynomialKeyTimeTolerance = 0.0001F;
    // The last segment reaches past 1 so that t = 1 always falls inside.
    const float kLastSegmentEnd = 1.01F;

    // lhs and rhs are neighbouring keys, lhs first. The coefficients expect x counted from key
    // lhs, so evaluations subtract the segment's start.
    void SegmentFromCurve(const AnimationCurve& curve, int lhs, int rhs, float* out)
    {
        AnimationCurve::Cache cache;
        curve.CalculateCacheData(cache, lhs, rhs, 0.0F);
        for (int c = 0; c < 4; ++c)
            out[c] = cache.coeff[c];
    }

    // The true integral is the stored cubic times x. Leaving that factor to the caller keeps four
    // coefficients and lets c[3] stay unchanged.
    void IntegrateSegment(float* c)
    {
        c[0] /= 4.0F;
        c[1] /= 3.0F;
        c[2] /= 2.0F;
    }

    // Here the caller multiplies by x twice: x³ integrates twice to x⁵/20, x² to x⁴/12, x to x³/6,
    // a constant to x²/2.
    void DoubleIntegrateSegment(float* c)
    {
        c[0] /= 20.0F;
        c[1] /= 12.0F;
        c[2] /= 6.0F;
        c[3] *= 0.5F;
    }

    // The roots of the derivative of the segment before its integration,
    // whose coefficients are the integrated ones multiplied back.
    int IntegratedExtremes(const float* integrated, float* roots)
    {
        return CubicPolynomialRootsGeneric(roots, integrated[0] * 4.0F, integrated[1] * 3.0F, integrated[2] * 2.0F, integrated[3]);
    }

    template<class Curve>
    Vector2f SampleDoubleIntegrated(const Curve& curve)
    {
        // The double integral is 0 at t = 0, so that point needs no sample of its own.
        Vector2f range(0.0F, 0.0F);
        float t = 0.05F;
        for (int i = 0; i < 20; ++i, t += 0.05F)
            CalculateMinMax(range, curve.EvaluateDoubleIntegrated(t));
        return range;
    }
}

int QuadraticPolynomialRootsGeneric(float a, float b, float c, float& r0, float& r1)
{
    if (std::fabs(a) < 0.00001F)
    {
        if (std::fabs(b) > 0.00001F)
        {
            r0 = -c / b;
            return 1;
        }
        return 0;
    }
    const float disc = b * b - 4.0F * a * c;
    if (disc < 0.0F)
        return 0;
    const float root = std::sqrt(disc);
    // A zero disc gives the same root twice and still counts two. For 1, -3, 2 disc is 1: first 2,
    // then 1.
    r0 = (root - b) * (0.5F / a);
    r1 = (-root - b) * (0.5F / a);
    return 2;
}

int CubicPolynomialRootsGeneric(float* roots, double a, double b, double c, double d)
{
    if (std::fabs(a) < 0.0001)
        return QuadraticPolynomialRootsGeneric(float(b), float(c), float(d), roots[0], roots[1]);
    // A cubic has at least one real root; dividing it out leaves a quadratic. For 1, -6, 11, -6
    // and x0 = 1 that is x² - 5x + 6, whose roots 3 and 2 make the count three. The roots are not
    // sorted.
    roots[0] = CubicPolynomialRoot(float(b / a), float(c / a), float(d / a));
    const double x0 = roots[0];
    return QuadraticPolynomialRootsGeneric(float(a), float(b + a * x0), float(c + b * x0 + a * x0 * x0), roots[1], roots[2]) + 1;
}

bool IsValidPolynomialCurve(const AnimationCurve& curve)
{
    const int keys = curve.GetKeyCount();
    if (keys > 3)
        return false;
    if (keys <= 1)
        return true;
    return std::fabs(curve.GetKey(0).time) <= kPolynomialKeyTimeTolerance &&
           std::fabs(curve.GetKey(keys - 1).time - 1.0F) <= kPolynomialKeyTimeTolerance;
}

// Keeps the first three keys, then moves the ends: times 0.2, 0.4, 0.6, 0.8, 1 become 0, 0.4, 1. A
// lone key keeps its time.
void ConstrainToPolynomialCurve(AnimationCurve& curve)
{
    if (curve.GetKeyCount() > 3)
        curve.RemoveKeys(curve.begin() + 3, curve.end());
    if (curve.GetKeyCount() >= 2)
    {
        curve.GetKey(0).time = 0.0F;
        curve.GetKey(curve.GetKeyCount() - 1).time = 1.0F;
        // The key times were written directly, so anything cached from the old ones is stale.
        curve.InvalidateCache();
    }
}

bool OptimizedPolynomialCurve::BuildOptimizedCurve(const AnimationCurve& curve, float scale)
{
    if (!IsValidPolynomialCurve(curve))
        return false;
    timeValue = 1.0F;
    velocityValue = 0.0F;
    std::fill(&segments[0][0], &segments[0][0] + kSegmentCount * 4, 0.0F);
    const int keys = curve.GetKeyCount();
    if (keys == 0)
        return true;
    if (keys == 1)
    {
        segments[0][3] = segments[1][3] = scale * curve.GetKey(0).value;
        return true;
    }
    float segmentStart[kSegmentCount] = {0.0F, 1.0F};
    for (int i = 0; i < kSegmentCount; ++i)
    {
        if (i + 1 < keys)
        {
            SegmentFromCurve(curve, i, i + 1, segments[i]);
            segmentStart[i] = curve.GetKey(i).time;
        }
        else
        {
            // With two keys the join lies at 1, so this copy only serves ages past it, starting
            // again from x = 0.
            std::copy(segments[0], segments[0] + 4, segments[i]);
            segmentStart[i] = 1.0F;
        }
    }
    for (auto& segment : segments)
        for (float& c : segment)
            c *= scale;
    timeValue = segmentStart[1];
    return true;
}

// Expects freshly built segments; a second call would divide again. No sum is stored, because the
// evaluation adds the whole first segment once t passes timeValue.
void OptimizedPolynomialCurve::Integrate()
{
    for (auto& segment : segments)
        IntegrateSegment(segment);
}

void OptimizedPolynomialCurve::DoubleIntegrate()
{
    float once[4];
    // The velocity at the join needs the single integral, so it is worked out on a copy before the
    // loop replaces the coefficients. For a constant 1 joined at 0.4 it is 0.4, and at t = 1 the
    // sum is 0.08 + 0.18 + 0.4 · 0.6 = 0.5.
    std::copy(segments[0], segments[0] + 4, once);
    IntegrateSegment(once);
    velocityValue = Polynomial::EvalSegment(timeValue, once) * timeValue;
    for (auto& segment : segments)
        DoubleIntegrateSegment(segment);
}

Vector2f OptimizedPolynomialCurve::FindMinMaxIntegrated() const
{
    Vector2f range(0.0F, 0.0F);
    const float starts[kSegmentCount] = {0.0F, timeValue};
    const float ends[kSegmentCount] = {timeValue, 1.0F};
    for (int i = 0; i < kSegmentCount; ++i)
    {
        float roots[3];
        const int count = IntegratedExtremes(segments[i], roots);
        for (int r = 0; r < count; ++r)
        {
            const float t = starts[i] + roots[r];
            // When the join is at 1 the second segment is empty and no root passes this test.
            if (t >= starts[i] && t < ends[i])
                CalculateMinMax(range, EvaluateIntegrated(t));
        }
        CalculateMinMax(range, EvaluateIntegrated(ends[i]));
    }
    return range;
}

Vector2f OptimizedPolynomialCurve::FindMinMaxDoubleIntegrated() const { return SampleDoubleIntegrated(*this); }

bool PolynomialCurve::IsValidCurve(const AnimationCurve& curve)
{
    const int keys = curve.GetKeyCount();
    if (keys == 0)
        return true;
    // Gaps between keys plus a flat piece for each end off 0 or 1. A single key at 0.3 counts 0 +
    // 1 + 1 = 2.
    const int segmentsNeeded = keys - 1 + (curve.GetKey(0).time != 0.0F ? 1 : 0) + (curve.GetKey(keys - 1).time != 1.0F ? 1 : 0);
    return segmentsNeeded <= kMaxSegments;
}

bool PolynomialCurve::BuildCurve(const AnimationCurve& curve, float scale)
{
    if (!IsValidCurve(curve))
        return false;
    segmentCount = 1;
    std::fill(&segments[0][0], &segments[0][0] + kMaxSegments * 4, 0.0F);
    std::fill(integrationCache, integrationCache + kMaxSegments, 0.0F);
    std::fill(doubleIntegrationCache, doubleIntegrationCache + kMaxSegments, 0.0F);
    std::fill(times, times + kMaxSegments, 0.0F);
    times[0] = kLastSegmentEnd;
    const int keys = curve.GetKeyCount();
    if (keys == 0)
        return true;
    if (keys == 1)
    {
        segments[0][3] = scale * curve.GetKey(0).value;
        return true;
    }
    int offset = 0;
    if (curve.GetKey(0).time != 0.0F)
    {
        // A flat lead-in holds the first value until the first key.
        offset = 1;
        times[0] = curve.GetKey(0).time;
        segments[0][3] = curve.GetKey(0).value;
    }
    for (int i = 0; i < keys - 1; ++i)
    {
        SegmentFromCurve(curve, i, i + 1, segments[offset + i]);
        times[offset + i] = curve.GetKey(i + 1).time;
    }
    segmentCount = keys - 1 + offset;
    if (curve.GetKey(keys - 1).time != 1.0F)
    {
        // A flat tail holds the last value after the last key.
        std::fill(segments[segmentCount], segments[segmentCount] + 4, 0.0F);
        segments[segmentCount][3] = curve.GetKey(keys - 1).value;
        ++segmentCount;
    }
    // Replaces the last key's time, or gives the tail its end, which is not set above.
    times[segmentCount - 1] = kLastSegmentEnd;
    for (int i = 0; i < segmentCount; ++i)
        for (float& c : segments[i])
            c *= scale;
    return true;
}

float PolynomialCurve::Evaluate(float t) const
{
    // The first end not before t wins, so a join belongs to the earlier segment. Ages past the
    // last end extend the last cubic.
    for (int i = 0; i < segmentCount; ++i)
        if (t <= times[i])
            return Polynomial::EvalSegment(t - SegmentStart(i), segments[i]);
    return segmentCount > 0 ? Polynomial::EvalSegment(t - SegmentStart(segmentCount - 1), segments[segmentCount - 1]) : 0.0F;
}

// Needs segments not yet integrated. Each entry is the area before its segment: for v(t) = t split
// at 0.5, entry 1 is 0.125.
void PolynomialCurve::GenerateIntegrationCache()
{
    integrationCache[0] = 0.0F;
    for (int i = 1; i < segmentCount; ++i)
    {
        float once[4];
        std::copy(segments[i - 1], segments[i - 1] + 4, once);
        IntegrateSegment(once);
        const float length = times[i - 1] - SegmentStart(i - 1);
        integrationCache[i] = integrationCache[i - 1] + length * Polynomial::EvalSegment(length, once);
    }
}

// Needs the single sums and segments already turned into double integrals. Each step adds the
// entry velocity times the length and the segment's own share; the same line gives entry 1 as
// 0.5³/6, about 0.0208.
void PolynomialCurve::GenerateDoubleIntegrationCache()
{
    float sum = 0.0F;
    for (int i = 0; i < segmentCount; ++i)
    {
        doubleIntegrationCache[i] = sum;
        const float length = std::max(times[i] - SegmentStart(i), 0.0F);
        sum += integrationCache[i] * length + Polynomial::EvalSegment(length, segments[i]) * length * length;
    }
}

void PolynomialCurve::Integrate()
{
    GenerateIntegrationCache();
    for (int i = 0; i < segmentCount; ++i)
        IntegrateSegment(segments[i]);
}

// The order is fixed: the first cache reads the built coefficients, the second reads the ones the
// loop has replaced.
void PolynomialCurve::DoubleIntegrate()
{
    GenerateIntegrationCache();
    for (int i = 0; i < segmentCount; ++i)
        DoubleIntegrateSegment(segments[i]);
    GenerateDoubleIntegrationCache();
}

float PolynomialCurve::EvaluateIntegrated(float t) const
{
    for (int i = 0; i < segmentCount; ++i)
    {
        if (t <= times[i])
        {
            const float x = t - SegmentStart(i);
            return integrationCache[i] + Polynomial::EvalSegment(x, segments[i]) * x;
        }
    }
    return 1.0F;
}

float PolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    for (int i = 0; i < segmentCount; ++i)
    {
        if (t <= times[i])
        {
            const float x = t - SegmentStart(i);
            // Position at the segment's start, plus drift at the velocity reached there, plus the
            // segment's own motion.
            return doubleIntegrationCache[i] + integrationCache[i] * x + Polynomial::EvalSegment(x, segments[i]) * x * x;
        }
    }
    return 1.0F;
}

Vector2f PolynomialCurve::FindMinMaxIntegrated() const
{
    Vector2f range(0.0F, 0.0F);
    for (int i = 0; i < segmentCount; ++i)
    {
        const float start = SegmentStart(i);
        const float end = times[i];
        float roots[3];
        const int count = IntegratedExtremes(segments[i], roots);
        for (int r = 0; r < count; ++r)
        {
            const float t = start + roots[r];
            if (t >= start && t < end)
                CalculateMinMax(range, EvaluateIntegrated(t));
        }
        // The last end is 1.01, so the range reaches slightly past the lifetime: a constant 1
        // gives a maximum of 1.01.
        CalculateMinMax(range, EvaluateIntegrated(end));
    }
    return range;
}

Vector2f PolynomialCurve::FindMinMaxDoubleIntegrated() const { return SampleDoubleIntegrated(*this); }

namespace
{
    void FinishPolynomialCurve(AnimationCurve& curve, OptimizedPolynomialCurve& optimized)
    {
        curve.StripInvalidKeys();
        curve.InvalidateCache();
        optimized.BuildOptimizedCurve(curve, 1.0F);
    }
}

void SetPolynomialCurveToValue(AnimationCurve& curve, OptimizedPolynomialCurve& optimized, float value)
{
    const AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0F, value, 0.0F, 0.0F),
                                              AnimationCurve::Keyframe(1.0F, value, 0.0F, 0.0F)};
    curve.Assign(keys, keys + 2);
    FinishPolynomialCurve(curve, optimized);
}

void SetPolynomialCurveToLinear(AnimationCurve& curve, OptimizedPolynomialCurve& optimized)
{
    // The slopes facing into the segment, the first key's outgoing and the second's incoming, are
    // both 1, which makes the cubic a straight line.
    const AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0F, 0.0F, 0.0F, 1.0F),
                                              AnimationCurve::Keyframe(1.0F, 1.0F, 1.0F, 0.0F)};
    curve.Assign(keys, keys + 2);
    FinishPolynomialCurve(curve, optimized);
}
