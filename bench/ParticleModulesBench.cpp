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
#include <benchmark/benchmark.h>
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
    const int kEvaluations = 1000000;
    const size_t kParticles = 100000;

    void SetThreeKeys(AnimationCurve& curve, float scale)
    {
        const AnimationCurve::Keyframe keys[3] = {AnimationCurve::Keyframe(0.0F, 0.0F * scale, 1.0F, 1.0F),
                                                  AnimationCurve::Keyframe(0.4F, 1.0F * scale, 0.0F, 0.0F),
                                                  AnimationCurve::Keyframe(1.0F, 0.25F * scale, -1.0F, -1.0F)};
        curve.Assign(keys, keys + 3);
    }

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
                const float t = float(i & 1023) * (1.0F / 1023.0F);
                sum += Evaluate(curve, t, 1.0F - t);
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kEvaluations);
    }
    BENCHMARK(BM_MinMaxCurveEvaluate)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

    // The mode chosen once: 0 the scalar, 1 the max fast curve, 2 both fast
    // curves mixed, 3 the two constants mixed.
    void BM_MinMaxCurveModeLoop(benchmark::State& state)
    {
        const int mode = int(state.range(0));
        const MinMaxCurve curve = MakeCurve(mode);
        const OptimizedPolynomialCurve& hiCurve = curve.GetPolyMax();
        const OptimizedPolynomialCurve& loCurve = curve.GetPolyMin();
        const float lo = curve.GetScalar() * curve.GetMinCurve().GetKey(0).value, hi = curve.GetScalar() * curve.GetMaxCurve().GetKey(0).value;
        for (auto _ : state)
        {
            float sum = 0.0F;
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
        volatile float coefficients[4] = {1.5F, -2.0F, 0.75F, 0.1F};
        const float a = coefficients[0], b = coefficients[1], c = coefficients[2], d = coefficients[3];
        for (auto _ : state)
        {
            float sum = 0.0F;
            for (int i = 0; i < kEvaluations; ++i)
            {
                const float t = float(i & 1023) * (1.0F / 1023.0F);
                sum += ((a * t + b) * t + c) * t + d;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kEvaluations);
    }
    BENCHMARK(BM_HornerBaseline)->Unit(benchmark::kMillisecond);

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
            s.particles.array_resize(0);
            s.particles.array_resize(kParticles);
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
        s.initial.Start(s.readOnly, s.particles, Matrix4x4f::identity, 0, 0.5F);
        for (auto _ : benchState)
        {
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
        const float alpha = 25.0F * 3.14159265F / 180.0F;
        const float sinA = std::sin(alpha), cosA = std::cos(alpha), radius = 1.0F;
        Rand rand(0);
        for (auto _ : benchState)
        {
            for (size_t i = 0; i < kParticles; ++i)
            {
                const float phi = RangedRandom(rand, 0.0F, kRandomTwoPi);
                const float rho = std::pow(RangedRandom(rand, 0.0F, 1.0F), 0.5F);
                const float px = std::cos(phi) * rho, py = std::sin(phi) * rho;
                const Vector3f direction(sinA * px, sinA * py, cosA);
                s.particles.position.assign(i, Vector3f(radius * px, radius * py, 0.0F));
                s.particles.velocity.assign(i, direction / Magnitude(direction));
            }
            benchmark::DoNotOptimize(s.particles.position.x.data());
        }
        benchState.SetItemsProcessed(benchState.iterations() * kParticles);
    }
    BENCHMARK(BM_ConeLoopBaseline)->Unit(benchmark::kMillisecond);
}
