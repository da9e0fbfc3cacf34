// The particle modules' stored forms read from damaged bytes, then made
// consistent and used: a curve or colour, the emission, initial or shape
// module, or the system's main settings, through the streamed reader (either
// byte order) or the safe reader against the record's own tree marked with an
// older version (the first colour and shape forms, the settings' forms 1 to 4).
// After the read the record's limits are applied, the fast curves are built
// and evaluated, and the emission module runs one step.
//
// First byte: bits 0-2 the record (0 curve, 1 colour, 2 emission, 3 initial,
// 4 shape, 5 settings); bit 3 the other byte order; bit 4 the safe reader;
// bits 5-7 the version the tree claims (0: the current one). The rest is the
// record's bytes. Whatever they hold, no read leaves the bytes, no count
// passes its limit and no emitted count is unbounded.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/MinMaxGradient.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzRecordReading.h"

namespace
{
    const float kTimes[] = {0.0F, 0.3F, 0.5F, 1.0F};

    template<class T>
    void Read(T& value, dynamic_array<uint8_t>& bytes, int mode)
    {
        FuzzReadRecord(value, bytes, (mode & 16) != 0, (mode & 8) != 0, nullptr, (mode >> 5) & 7);
    }

    void UseCurve(MinMaxCurve& curve)
    {
        curve.BuildCurves();
        for (float t : kTimes)
            Evaluate(curve, t, t);
        curve.FindMinMax();
        curve.FindMinMaxIntegrated();
        curve.FindMinMaxDoubleIntegrated();
        CurvesSupportProcedural(curve);
    }

    void EmitOnce(const ParticleSystemEmissionData& data, float length)
    {
        ParticleSystemEmissionState state;
        Rand rand(1);
        uint32_t total = 0, fromRate = 0;
        EmissionModule::Emit(state, total, fromRate, rand, data, Vector3f(1.0F, 0.0F, 0.0F), 0.0F, 0.02F, 0.02F, length);
        if (total > 0x7FFFFFFFu || fromRate > total)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 1)
        return 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    const int mode = data[0];
    switch (mode & 7)
    {
        case 0:
        {
            MinMaxCurve curve;
            Read(curve, bytes, mode);
            UseCurve(curve);
            break;
        }
        case 1:
        {
            MinMaxGradient gradient;
            Read(gradient, bytes, mode);
            OptimizedMinMaxGradient fast;
            gradient.InitializeOptimized(fast);
            for (float t : kTimes)
                Evaluate(gradient, t, unsigned(t * 255.0F));
            break;
        }
        case 2:
        {
            EmissionModule emission;
            Read(emission, bytes, mode);
            emission.CheckConsistency();
            if (emission.data.burstCount < 0 || emission.data.burstCount > 4)
                abort();
            UseCurve(emission.data.rate);
            EmitOnce(emission.data, 5.0F);
            break;
        }
        case 3:
        {
            InitialModule initial;
            Read(initial, bytes, mode);
            initial.CheckConsistency();
            if (!(initial.startLifetime.GetScalar() >= 0.05F) || initial.maxNumParticles < 0)
                abort();
            UseCurve(initial.startLifetime);
            UseCurve(initial.startSize);
            break;
        }
        case 4:
        {
            ShapeModule shape;
            Read(shape, bytes, mode);
            shape.CheckConsistency();
            if (shape.type < 0 || shape.type > ShapeModule::kMaxShapeType || !(shape.radius >= 0.01F))
                abort();
            MinMaxAABB bounds;
            shape.CalculateProceduralBounds(bounds, Vector3f::one, Vector2f(0.0F, 1.0F));
            break;
        }
        default:
        {
            ParticleSystemReadOnlyState readOnly;
            Read(readOnly, bytes, mode);
            readOnly.CheckConsistency();
            if (!(readOnly.lengthInSec >= 0.1F && readOnly.lengthInSec <= 100000.0F) || !(readOnly.speed >= 0.0F))
                abort();
            UseCurve(readOnly.startDelay);
            ParticleSystemEmissionData emission;
            EmitOnce(emission, readOnly.lengthInSec);
            break;
        }
    }
    return 0;
}
