/*
 * Stores the wind model as named fields and ties the asset's life to the wind manager. The asset's
 * Transfer calls the wind's, which goes down through the parameters to the branch levels and leaf
 * groups. After a read the result is checked, and a wind with a non-finite value falls back to
 * defaults. AwakeFromLoad then registers the wind with the manager, and MainThreadCleanup takes it
 * out again.
 */
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Utilities/LogAssert.h"

// Arrays of ten are stored as ten fields named with the suffixes _0 to _9.
#define KORVI_TEN_NAMES(P) { P "_0", P "_1", P "_2", P "_3", P "_4", P "_5", P "_6", P "_7", P "_8", P "_9" }
// Turns the kind's number into text, so kind 3 at level 7 is stored as "Oscillation3_7". The
// numbers are the values of OscillationKind, which makes the order of that enum part of the stored
// form.
#define KORVI_OSCILLATION_ROW(K) KORVI_TEN_NAMES("Oscillation" #K)

namespace
{
    // The strings built from this type are stored field names. Renaming a member in the code does
    // not require touching them, while changing a string changes the stored form.
    typedef const char* const TenNames[SpeedTreeWind::kNumWindLevels];
    TenNames kDistance = KORVI_TEN_NAMES("m_afDistance");
    TenNames kDirectionAdherence = KORVI_TEN_NAMES("m_afDirectionAdherence");
    TenNames kWhip = KORVI_TEN_NAMES("m_afWhip");
    TenNames kRippleDistance = KORVI_TEN_NAMES("m_afRippleDistance");
    TenNames kTumbleFlip = KORVI_TEN_NAMES("m_afTumbleFlip");
    TenNames kTumbleTwist = KORVI_TEN_NAMES("m_afTumbleTwist");
    TenNames kTumbleDirectionAdherence = KORVI_TEN_NAMES("m_afTumbleDirectionAdherence");
    TenNames kTwitchThrow = KORVI_TEN_NAMES("m_afTwitchThrow");
    TenNames kGlobalDistance = KORVI_TEN_NAMES("m_afGlobalDistance");
    TenNames kGlobalDirectionAdherence = KORVI_TEN_NAMES("m_afGlobalDirectionAdherence");
    TenNames kFrondRippleDistance = KORVI_TEN_NAMES("m_afFrondRippleDistance");
    const char* const kOscillation[SpeedTreeWind::kNumOscillationKinds][SpeedTreeWind::kNumWindLevels] = {
        KORVI_OSCILLATION_ROW(0), KORVI_OSCILLATION_ROW(1), KORVI_OSCILLATION_ROW(2), KORVI_OSCILLATION_ROW(3), KORVI_OSCILLATION_ROW(4),
        KORVI_OSCILLATION_ROW(5), KORVI_OSCILLATION_ROW(6), KORVI_OSCILLATION_ROW(7), KORVI_OSCILLATION_ROW(8), KORVI_OSCILLATION_ROW(9),
    };

    // As a parameter the name array decays to a pointer, so the compiler does not check its
    // length: values and names must both hold ten entries.
    template<class TransferFunction>
    void TransferTen(TransferFunction& transfer, float* values, TenNames names)
    {
        for (int i = 0; i < SpeedTreeWind::kNumWindLevels; ++i)
            transfer.Transfer(values[i], names[i]);
    }

    // Rejects NaN and both infinities. Zero, negative or very large numbers pass, so this is no
    // range check.
    bool AllFinite(const float* values, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (!std::isfinite(values[i]))
                return false;
        return true;
    }

    // A single NaN would stay for good once it reached the model, since the oscillation clocks are
    // running sums. The option flags are booleans and need no test.
    bool IsFiniteWind(const SpeedTreeWind& wind)
    {
        const SpeedTreeWind::SParams& params = wind.GetParams();
        static_assert(sizeof(params) % sizeof(float) == 0, "the parameters are floats only");
        // Walks the parameters as one flat run of floats, which holds as long as the struct has
        // nothing but floats and no padding. The anchor is read the same way, relying on x, y and
        // z lying side by side.
        return AllFinite(reinterpret_cast<const float*>(&params), sizeof(params) / sizeof(float)) &&
            AllFinite(&wind.GetBranchAnchor().x, 3) && std::isfinite(wind.GetMaxBranchLength());
    }
}

// Both branch levels use the same field names; they are told apart by the name of the enclosing
// field, "BranchLevel1" or "BranchLevel2".
template<class TransferFunction>
void SpeedTreeWind::SBranchWindLevel::Transfer(TransferFunction& transfer)
{
    TransferTen(transfer, m_afDistance, kDistance);
    TransferTen(transfer, m_afDirectionAdherence, kDirectionAdherence);
    TransferTen(transfer, m_afWhip, kWhip);
    transfer.Transfer(m_fTurbulence, "m_fTurbulence");
    transfer.Transfer(m_fTwitch, "m_fTwitch");
    transfer.Transfer(m_fTwitchFreqScale, "m_fTwitchFreqScale");
}

// Serves both leaf groups in the same way. Fields go in the order of their declaration, ten-value
// curves before the single values.
template<class TransferFunction>
void SpeedTreeWind::SWindGroup::Transfer(TransferFunction& transfer)
{
    TransferTen(transfer, m_afRippleDistance, kRippleDistance);
    TransferTen(transfer, m_afTumbleFlip, kTumbleFlip);
    TransferTen(transfer, m_afTumbleTwist, kTumbleTwist);
    TransferTen(transfer, m_afTumbleDirectionAdherence, kTumbleDirectionAdherence);
    TransferTen(transfer, m_afTwitchThrow, kTwitchThrow);
    transfer.Transfer(m_fTwitchSharpness, "m_fTwitchSharpness");
    transfer.Transfer(m_fRollMaxScale, "m_fRollMaxScale");
    transfer.Transfer(m_fRollMinScale, "m_fRollMinScale");
    transfer.Transfer(m_fRollSpeed, "m_fRollSpeed");
    transfer.Transfer(m_fRollSeparation, "m_fRollSeparation");
    transfer.Transfer(m_fLeewardScalar, "m_fLeewardScalar");
}

// Follows the declaration order of SParams. A parameter added to the struct needs a line here too,
// or it would keep its default after loading and be lost on saving.
template<class TransferFunction>
void SpeedTreeWind::SParams::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_fStrengthResponse, "m_fStrengthResponse");
    transfer.Transfer(m_fDirectionResponse, "m_fDirectionResponse");
    transfer.Transfer(m_fAnchorOffset, "m_fAnchorOffset");
    transfer.Transfer(m_fAnchorDistanceScale, "m_fAnchorDistanceScale");
    // One row of ten rates per kind, giving a hundred separate fields.
    for (int k = 0; k < kNumOscillationKinds; ++k)
        TransferTen(transfer, m_afOscillation[k], kOscillation[k]);
    transfer.Transfer(m_fGlobalHeight, "m_fGlobalHeight");
    transfer.Transfer(m_fGlobalHeightExponent, "m_fGlobalHeightExponent");
    TransferTen(transfer, m_afGlobalDistance, kGlobalDistance);
    TransferTen(transfer, m_afGlobalDirectionAdherence, kGlobalDirectionAdherence);
    // Stored names count from 1 while the arrays count from 0, so index 0 is "BranchLevel1"; the
    // leaf groups below do the same.
    transfer.Transfer(m_sBranch[0], "BranchLevel1");
    transfer.Transfer(m_sBranch[1], "BranchLevel2");
    transfer.Transfer(m_sLeaf[0], "LeafGroup1");
    transfer.Transfer(m_sLeaf[1], "LeafGroup2");
    TransferTen(transfer, m_afFrondRippleDistance, kFrondRippleDistance);
    transfer.Transfer(m_fFrondRippleTile, "m_fFrondRippleTile");
    transfer.Transfer(m_fFrondRippleLightingScalar, "m_fFrondRippleLightingScalar");
    transfer.Transfer(m_fRollingNoiseSize, "m_fRollingNoiseSize");
    transfer.Transfer(m_fRollingNoiseTwist, "m_fRollingNoiseTwist");
    transfer.Transfer(m_fRollingNoiseTurbulence, "m_fRollingNoiseTurbulence");
    transfer.Transfer(m_fRollingNoisePeriod, "m_fRollingNoisePeriod");
    transfer.Transfer(m_fRollingNoiseSpeed, "m_fRollingNoiseSpeed");
    transfer.Transfer(m_fRollingBranchFieldMin, "m_fRollingBranchFieldMin");
    transfer.Transfer(m_fRollingBranchLightingAdjust, "m_fRollingBranchLightingAdjust");
    transfer.Transfer(m_fRollingBranchVerticalOffset, "m_fRollingBranchVerticalOffset");
    transfer.Transfer(m_fRollingLeafRippleMin, "m_fRollingLeafRippleMin");
    transfer.Transfer(m_fRollingLeafTumbleMin, "m_fRollingLeafTumbleMin");
    transfer.Transfer(m_fGustFrequency, "m_fGustFrequency");
    transfer.Transfer(m_fGustStrengthMin, "m_fGustStrengthMin");
    transfer.Transfer(m_fGustStrengthMax, "m_fGustStrengthMax");
    transfer.Transfer(m_fGustDurationMin, "m_fGustDurationMin");
    transfer.Transfer(m_fGustDurationMax, "m_fGustDurationMax");
    transfer.Transfer(m_fGustRiseScalar, "m_fGustRiseScalar");
    transfer.Transfer(m_fGustFallScalar, "m_fGustFallScalar");
}

// Covers the same settings as CopySettingsFrom. Clocks, transitions, gust state and the shader
// table are not stored, so reading leaves them as they are.
template<class TransferFunction>
void SpeedTreeWind::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_sParams, "m_sParams");
    // The anchor is stored as three separate floats, not as one vector field.
    transfer.Transfer(m_vBranchAnchor.x, "BranchWindAnchor0");
    transfer.Transfer(m_vBranchAnchor.y, "BranchWindAnchor1");
    transfer.Transfer(m_vBranchAnchor.z, "BranchWindAnchor2");
    transfer.Transfer(m_fMaxBranchLevel1Length, "m_fMaxBranchLevel1Length");
    // One named flag per option; the name comes from the table that runs parallel to EOptions.
    for (int i = 0; i < NUM_WIND_OPTIONS; ++i)
        transfer.Transfer(m_abOptions[i], kOptionNames[i]);
}

template<class TransferFunction>
void SpeedTreeWindAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Wind, "m_Wind");
    // The test has to wait until the whole wind has been read, and is skipped when writing.
    if (transfer.IsReading() && !IsFiniteWind(m_Wind))
    {
        ErrorStringObject("SpeedTreeWindAsset: the stored wind has a non-finite value; its defaults are used", this);
        const SpeedTreeWind defaults;
        // Replaces all settings, not just the bad value: every option goes off, and the anchor and
        // branch length become zero. What the base class read is kept.
        m_Wind.CopySettingsFrom(&defaults);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(SpeedTreeWindAsset)

SpeedTreeWindAsset::~SpeedTreeWindAsset()
{
}

// Runs the same for every mode. The base class goes first, and the wind handed over has already
// passed the check in Transfer when it came from a read.
void SpeedTreeWindAsset::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    SpeedTreeWindManager::GetInstance().RegisterGlobalWind(m_Wind);
}

// The counterpart of AwakeFromLoad: the wind is a member of this asset, so it leaves the manager
// before the base class cleans up.
void SpeedTreeWindAsset::MainThreadCleanup()
{
    // After the manager's shut-down there is nothing to leave.
    if (SpeedTreeWindManager* manager = SpeedTreeWindManager::GetInstancePtr())
        manager->UnregisterGlobalWind(m_Wind);
    Super::MainThreadCleanup();
}

void RegisterClass_SpeedTreeWindAsset()
{
    // Hands over the class ID and the RegisterClass callback; the three remaining arguments stay
    // null.
    RegisterInitializeClassCallback(SpeedTreeWindAsset::GetClassIDStatic(), &SpeedTreeWindAsset::RegisterClass, nullptr, nullptr, nullptr);
}
