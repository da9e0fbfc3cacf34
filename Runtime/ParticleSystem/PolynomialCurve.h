#pragma once
// Particle curves in polynomial form, built from an animation curve over the
// normalised lifetime 0 to 1. A segment is the cubic c3·x³ + c2·x² + c1·x + c0
// (coefficients stored in that order) with x the time since the segment's
// start.
//
// OptimizedPolynomialCurve: at most two segments, evaluated without a
// search; only curves of at most three keys whose ends sit at 0 and 1 fit.
// PolynomialCurve: up to eight segments with the first and second
// integrals cached per segment, for the closed-form evaluation of
// procedural particle systems. Both are plain data, copied freely.
#include <cstdint>
#include <cstring>
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Vector2.h"

namespace Polynomial
{
    inline float EvalSegment(float x, const float* c) { return ((c[0] * x + c[1]) * x + c[2]) * x + c[3]; }
    // a where mask is all ones, b where it is zero (bit by bit): a select the
    // compiler keeps branch-free and vectorises (a conditional on floats
    // becomes a jump).
    inline float SelectBits(uint32_t mask, float a, float b)
    {
        uint32_t ia, ib;
        std::memcpy(&ia, &a, 4);
        std::memcpy(&ib, &b, 4);
        const uint32_t r = (ia & mask) | (ib & ~mask);
        float out;
        std::memcpy(&out, &r, 4);
        return out;
    }
}

// Widens range (x minimum, y maximum) to include value.
inline void CalculateMinMax(Vector2f& range, float value)
{
    if (value < range.x)
        range.x = value;
    if (range.y < value)
        range.y = value;
}

// Real roots of a·x² + b·x + c (nearly zero a: the linear root); their number.
int QuadraticPolynomialRootsGeneric(float a, float b, float c, float& r0, float& r1);
// Real roots of a·x³ + b·x² + c·x + d; their number (up to 3).
int CubicPolynomialRootsGeneric(float* roots, double a, double b, double c, double d);

bool IsValidPolynomialCurve(const AnimationCurve& curve);
void ConstrainToPolynomialCurve(AnimationCurve& curve);

struct OptimizedPolynomialCurve
{
    enum { kSegmentCount = 2 };
    float segments[kSegmentCount][4] = {};
    float timeValue = 1.0F;
    float velocityValue = 0.0F;

    // False (nothing changed) when the curve does not fit.
    bool BuildOptimizedCurve(const AnimationCurve& curve, float scale);
    // Without a branch: the segment's coefficients and start are picked by
    // bit masks, so loops over particles compile to vector code (four or
    // more ages at a time) instead of one jump per value. The same
    // arithmetic as evaluating the chosen segment directly (a NaN age takes
    // the second). On 32-bit ARM the compiler never vectorises float loops
    // (the vector unit flushes denormals), and moving values to integer
    // registers for the masks costs more than the jump: there it jumps.
    float Evaluate(float t) const
    {
#if defined(__arm__) && !defined(__aarch64__)
        return EvaluateScalar(t);
#else
        using Polynomial::SelectBits;
        const float* s0 = segments[0];
        const float* s1 = segments[1];
        const uint32_t first = 0u - uint32_t(t <= timeValue);
        const float x = SelectBits(first, t, t - timeValue);
        const float c0 = SelectBits(first, s0[0], s1[0]);
        const float c1 = SelectBits(first, s0[1], s1[1]);
        const float c2 = SelectBits(first, s0[2], s1[2]);
        const float c3 = SelectBits(first, s0[3], s1[3]);
        return ((c0 * x + c1) * x + c2) * x + c3;
#endif
    }
    // The same value with a jump: cheaper where values are evaluated one by
    // one between calls that keep the compiler from vectorising.
    float EvaluateScalar(float t) const
    {
        return t <= timeValue ? Polynomial::EvalSegment(t, segments[0]) : Polynomial::EvalSegment(t - timeValue, segments[1]);
    }
    void Integrate();
    // Inline: the closed-form loops call these for every particle.
    float EvaluateIntegrated(float t) const
    {
        const float a = t < timeValue ? t : timeValue;
        const float b = t - timeValue > 0.0F ? t - timeValue : 0.0F;
        return Polynomial::EvalSegment(a, segments[0]) * a + Polynomial::EvalSegment(b, segments[1]) * b;
    }
    void DoubleIntegrate();
    float EvaluateDoubleIntegrated(float t) const
    {
        const float a = t < timeValue ? t : timeValue;
        const float b = t - timeValue > 0.0F ? t - timeValue : 0.0F;
        return Polynomial::EvalSegment(a, segments[0]) * a * a + Polynomial::EvalSegment(b, segments[1]) * b * b + velocityValue * b;
    }
    // Call after Integrate: extremes of the integral over 0 to 1.
    Vector2f FindMinMaxIntegrated() const;
    // Call after DoubleIntegrate: extremes sampled at 0.05 steps.
    Vector2f FindMinMaxDoubleIntegrated() const;
};

struct PolynomialCurve
{
    enum { kMaxSegments = 8 };
    float segments[kMaxSegments][4] = {};
    float integrationCache[kMaxSegments] = {};
    float doubleIntegrationCache[kMaxSegments] = {};
    float times[kMaxSegments] = {};
    int segmentCount = 0;

    static bool IsValidCurve(const AnimationCurve& curve);
    // The caller checks IsValidCurve first; an invalid curve builds nothing
    // and returns false.
    bool BuildCurve(const AnimationCurve& curve, float scale);
    float Evaluate(float t) const;
    void GenerateIntegrationCache();
    void GenerateDoubleIntegrationCache();
    void Integrate();
    void DoubleIntegrate();
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;
    Vector2f FindMinMaxIntegrated() const;
    Vector2f FindMinMaxDoubleIntegrated() const;

private:
    float SegmentStart(int i) const { return i == 0 ? 0.0F : times[i - 1]; }
};

// Makes curve the constant value (two keys) and rebuilds optimized.
void SetPolynomialCurveToValue(AnimationCurve& curve, OptimizedPolynomialCurve& optimized, float value);
// Makes curve the line from (0, 0) to (1, 1) and rebuilds optimized.
void SetPolynomialCurveToLinear(AnimationCurve& curve, OptimizedPolynomialCurve& optimized);
