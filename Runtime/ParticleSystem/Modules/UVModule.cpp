#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    std::atomic<bool> s_TooManyTilesWarned{false};
    // The largest float below 1.
    const float kLastFrameShare = 0.99999994F;
}

UVModule::UVModule()
{
    frameOverTime.SetState(kMMCCurve);
    frameOverTime.SetScalar(0.9999F);
    // The authored curves become the line 0 → 1; until the next rebuild the
    // fast curves run to 1.0 rather than the scalar.
    SetPolynomialCurveToLinear(frameOverTime.GetMaxCurve(), frameOverTime.polyCurves.max);
    SetPolynomialCurveToLinear(frameOverTime.GetMinCurve(), frameOverTime.polyCurves.min);
    startFrame.SetScalar(0.0F);
}

void UVModule::CheckConsistency()
{
    ParticleSettingClamp clamp("UVModule");
    // Relies on kWholeSheet being the lowest and kSingleRow the highest animation type.
    animationType = std::min(std::max(animationType, int32_t(kWholeSheet)), int32_t(kSingleRow));
    // Saturated before the conversion: a huge stored count is not undefined.
    cycles = float(std::max(1, SaturatingFloatToInt<int>(std::trunc(clamp(cycles, 1.0F, 2147483520.0F, 1.0F)))));
    tilesX = std::max(tilesX, int32_t(1));
    tilesY = std::max(tilesY, int32_t(1));
    // Needs tilesY already raised to at least 1, so that the upper limit is not negative: row 7 of
    // 4 becomes 3.
    rowIndex = rowIndex < 0 ? 0 : std::min(rowIndex, tilesY - 1);
    // The scalar stays below 1 because Repeat wraps at 1: a full value at the end of life would
    // jump back to the first tile.
    frameOverTime.SetScalar(clamp(frameOverTime.GetScalar(), 0.0F, 0.9999F, 0.9999F));
    startFrame.SetScalar(clamp(startFrame.GetScalar(), 0.0F, 0.9999F, 0.0F));
}

void UVModule::Update(const ParticleSystemParticles& particles, float* out) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kTextureSheetModuleMarker], nullptr);
    const size_t n = particles.array_size();
    if (!HasFrames())
    {
        if (!s_TooManyTilesWarned.exchange(true))
            WarningString("A texture sheet of more than 65536 tiles has no frames; its particles show the whole texture's first tile.");
        std::fill(out, out + n, 0.0F);
        return;
    }
    const uint32_t* seeds = particles.randomSeed.data();
    const float* age = particles.agePercent.data();
    if (animationType == kWholeSheet)
    {
        const ParticleSystemCurveEvalMode mode = GetEvalMode(frameOverTime);
        const bool needsRandom = EvalModeNeedsRandom(mode);
        for (size_t i = 0; i < n; ++i)
        {
            const float s = Evaluate(startFrame, 0.0F, GenerateRandom(seeds[i] + kParticleRandomOffsetUVStartFrame));
            const float r = needsRandom ? GenerateRandom(seeds[i] + kParticleRandomOffsetUVFrameOverTime) : 0.0F;
            // A position a hair below a whole number (a curve dipping under
            // 0) repeats to 1 after rounding: the share stays below 1.
            out[i] = std::min(Repeat(s + cycles * EvaluateInMode(frameOverTime, mode, age[i] * 0.01F, r), 1.0F), kLastFrameShare);
        }
        return;
    }
    const int rows = std::max(tilesY, int32_t(1));
    const float h = (1.0F / float(GetTileCount())) * float(tilesX);
    const float fixedRow = std::floor(float(std::min(std::max(rowIndex, int32_t(0)), rows - 1)) * h * float(tilesY)) * h;
    for (size_t i = 0; i < n; ++i)
    {
        const float s = Evaluate(startFrame, 0.0F, GenerateRandom(seeds[i] + kParticleRandomOffsetUVStartFrame));
        const float f = Evaluate(frameOverTime, age[i] * 0.01F, GenerateRandom(seeds[i] + kParticleRandomOffsetUVFrameOverTime));
        const float d = Repeat(s + cycles * f, 1.0F);
        const float e = randomRow ? float(RandomIndex(GenerateRandom(seeds[i] + kParticleRandomOffsetUVRow), rows)) * h : fixedRow;
        // Just short of the row's end the blend rounds up to 1 on the last
        // row (a frame past the last tile, UVs off the texture): the share
        // stays below 1.
        out[i] = std::min(e * (1.0F - d) + (e + h) * d, kLastFrameShare);
    }
}
