#pragma once
// Texture sheet animation: which tile of a tilesX × tilesY sheet each
// particle shows, as one fraction in [0, 1) read row after row across the
// whole sheet. It advances with frameOverTime over the normalised age,
// repeated cycles times per lifetime from startFrame; in single-row mode it
// stays within one row, fixed or chosen per particle from its seed. Runs
// last at render preparation; the renderer turns the fraction into
// texture coordinates for the UV channels of uvChannelMask's low four bits.
#include <cstdint>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class ParticleSystemParticles;

// value − floor(value ÷ length) · length.
inline float Repeat(float value, float length) { return value - std::floor(value / length) * length; }

class UVModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(UVModule)
    enum { kWholeSheet = 0, kSingleRow = 1 };
    // Above this many tiles a sheet has no frames.
    static const int64_t kMaxTiles = 65536;
    UVModule();

    // Writes out[0 … count − 1]; a sheet of more than kMaxTiles tiles writes
    // 0 for every particle (the first tile) and warns once.
    void Update(const ParticleSystemParticles& particles, float* out) const;
    // The five stored limits in order: type, cycles, tiles, row, the two scalars.
    void CheckConsistency();
    // tilesX · tilesY in 64 bits.
    int64_t GetTileCount() const { return int64_t(tilesX) * int64_t(tilesY); }
    bool HasFrames() const { return GetTileCount() <= kMaxTiles; }

    MinMaxCurve frameOverTime;
    MinMaxCurve startFrame;
    int32_t tilesX = 1;
    int32_t tilesY = 1;
    int32_t animationType = kWholeSheet;
    int32_t rowIndex = 0;
    float cycles = 1.0F;
    // The cycles truncated toward zero; NaN and values beyond the int range saturate.
    int32_t GetCycleCount() const { return SaturatingFloatToInt<int32_t>(cycles); }
    bool randomRow = true;
    int32_t uvChannelMask = -1;
};

template<class TransferFunction>
void UVModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(frameOverTime, "frameOverTime");
    transfer.Transfer(startFrame, "startFrame");
    transfer.Transfer(tilesX, "tilesX");
    transfer.Transfer(tilesY, "tilesY");
    transfer.Transfer(animationType, "animationType");
    transfer.Transfer(rowIndex, "rowIndex");
    transfer.Transfer(cycles, "cycles");
    transfer.Transfer(uvChannelMask, "uvChannelMask");
    transfer.Transfer(randomRow, "randomRow");
    transfer.Align();
}
