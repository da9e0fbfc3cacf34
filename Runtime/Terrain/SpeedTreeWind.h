#pragma once
// The wind model of trees made with the outside tree-modelling tool. One
// lives in every wind asset and one in every local wind of the wind manager.
// A requested direction and strength become smoothly changing current
// values; optional gusts are added; ten oscillation clocks run at rates
// that depend on the current strength; Advance writes the fifteen vectors
// the tree shaders read ("_ST_Wind..." in the wind manager's order).
//
// The model never reads a clock: callers pass the time to Advance. Nothing
// is checked here; the stored asset refuses non-finite parameters when it
// loads. Main thread only; the shared gust generator takes no lock.
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"

class SpeedTreeWind
{
public:
    enum { kNumWindLevels = 10, kNumOscillationKinds = 10, kNumShaderValues = 15 };

    struct SBranchWindLevel
    {
        DECLARE_SERIALIZE(SBranchWindLevel)
        float m_afDistance[kNumWindLevels] = {};
        float m_afDirectionAdherence[kNumWindLevels] = {};
        float m_afWhip[kNumWindLevels] = {};
        float m_fTurbulence = 0.3f;
        float m_fTwitch = 0.75f;
        float m_fTwitchFreqScale = 0.3f;
    };

    struct SWindGroup
    {
        DECLARE_SERIALIZE(SWindGroup)
        float m_afRippleDistance[kNumWindLevels] = {};
        float m_afTumbleFlip[kNumWindLevels] = {};
        float m_afTumbleTwist[kNumWindLevels] = {};
        float m_afTumbleDirectionAdherence[kNumWindLevels] = {};
        float m_afTwitchThrow[kNumWindLevels] = {};
        float m_fTwitchSharpness = 20.0f;
        float m_fRollMaxScale = 1.0f;
        float m_fRollMinScale = 1.0f;
        float m_fRollSpeed = 0.3f;
        float m_fRollSeparation = 0.005f;
        float m_fLeewardScalar = 1.0f;
    };

    // The oscillation kinds, by where their clocks land in the shader table.
    enum OscillationKind
    {
        kOscGlobal = 0, kOscBranch1, kOscBranch2, kOscLeaf1Ripple, kOscLeaf1Tumble, kOscLeaf1Twitch,
        kOscLeaf2Ripple, kOscLeaf2Tumble, kOscLeaf2Twitch, kOscFrondRipple
    };

    // Every field is a float; the stored form is these 333 floats in order.
    struct SParams
    {
        DECLARE_SERIALIZE(SParams)
        float m_fStrengthResponse = 5.0f;
        float m_fDirectionResponse = 2.5f;
        float m_fAnchorOffset = 0.0f;
        float m_fAnchorDistanceScale = 1.0f;
        // Rates in clock units per second: [kind][strength level].
        float m_afOscillation[kNumOscillationKinds][kNumWindLevels] = {};
        float m_fGlobalHeight = 50.0f;
        float m_fGlobalHeightExponent = 2.0f;
        float m_afGlobalDistance[kNumWindLevels] = {};
        float m_afGlobalDirectionAdherence[kNumWindLevels] = {};
        SBranchWindLevel m_sBranch[2];
        SWindGroup m_sLeaf[2];
        float m_afFrondRippleDistance[kNumWindLevels] = {};
        float m_fFrondRippleTile = 10.0f;
        float m_fFrondRippleLightingScalar = 1.0f;
        float m_fRollingNoiseSize = 0.005f;
        float m_fRollingNoiseTwist = 9.0f;
        float m_fRollingNoiseTurbulence = 32.0f;
        float m_fRollingNoisePeriod = 0.4f;
        float m_fRollingNoiseSpeed = 0.05f;
        float m_fRollingBranchFieldMin = 0.5f;
        float m_fRollingBranchLightingAdjust = 0.5f;
        float m_fRollingBranchVerticalOffset = -0.5f;
        float m_fRollingLeafRippleMin = 0.5f;
        float m_fRollingLeafTumbleMin = 0.5f;
        float m_fGustFrequency = 0.0f;  // percent chance per update
        float m_fGustStrengthMin = 0.5f;
        float m_fGustStrengthMax = 1.0f;
        float m_fGustDurationMin = 1.0f;
        float m_fGustDurationMax = 4.0f;
        float m_fGustRiseScalar = 1.0f;
        float m_fGustFallScalar = 1.0f;
    };
    static_assert(sizeof(SParams) == 333 * sizeof(float), "the parameters are 333 floats without padding");

    enum EOptions
    {
        GLOBAL_WIND, GLOBAL_PRESERVE_SHAPE,
        BRANCH_SIMPLE_1, BRANCH_DIRECTIONAL_1, BRANCH_DIRECTIONAL_FROND_1, BRANCH_TURBULENCE_1, BRANCH_WHIP_1, BRANCH_OSC_COMPLEX_1,
        BRANCH_SIMPLE_2, BRANCH_DIRECTIONAL_2, BRANCH_DIRECTIONAL_FROND_2, BRANCH_TURBULENCE_2, BRANCH_WHIP_2, BRANCH_OSC_COMPLEX_2,
        LEAF_RIPPLE_VERTEX_NORMAL_1, LEAF_RIPPLE_COMPUTED_1, LEAF_TUMBLE_1, LEAF_TWITCH_1, LEAF_OCCLUSION_1,
        LEAF_RIPPLE_VERTEX_NORMAL_2, LEAF_RIPPLE_COMPUTED_2, LEAF_TUMBLE_2, LEAF_TWITCH_2, LEAF_OCCLUSION_2,
        FROND_RIPPLE_ONE_SIDED, FROND_RIPPLE_TWO_SIDED, FROND_RIPPLE_ADJUST_LIGHTING, ROLLING,
        NUM_WIND_OPTIONS
    };
    static const char* const kOptionNames[NUM_WIND_OPTIONS];

    DECLARE_SERIALIZE(SpeedTreeWind)
    SpeedTreeWind();

    void SetParams(const SParams& params) { m_sParams = params; }
    const SParams& GetParams() const { return m_sParams; }
    SParams& GetParamsForLoad() { return m_sParams; }
    void SetTreeValues(const Vector3f& branchAnchor, float maxBranchLength);
    const Vector3f& GetBranchAnchor() const { return m_vBranchAnchor; }
    Vector3f& GetBranchAnchorForLoad() { return m_vBranchAnchor; }
    float GetMaxBranchLength() const { return m_fMaxBranchLevel1Length; }
    float& GetMaxBranchLengthForLoad() { return m_fMaxBranchLevel1Length; }
    void SetOption(EOptions option, bool enabled) { m_abOptions[option] = enabled; }
    bool IsOptionEnabled(EOptions option) const { return m_abOptions[option]; }
    bool* GetOptionsForLoad() { return m_abOptions; }
    void EnableGusting(bool enabled) { m_bGustingEnabled = enabled; }
    void SetGustFrequency(float frequency) { m_sParams.m_fGustFrequency = frequency; }

    // Parameters, tree values and options: what is stored, not the run-time state.
    void CopySettingsFrom(const SpeedTreeWind* other);

    void SetInitialDirectionAndStrength(const Vector4f& directionAndStrength);
    void SetDirectionAndStrength(const Vector4f& directionAndStrength);
    void Advance(bool enabled, double time);
    void AdvanceWithoutUpdate(double time) { m_dLastTime = time; }
    bool InTransition() const;
    // Adds the ten clock deltas of the last Advance to times[0..9].
    void ComputeOscillationTimes(float* times) const;
    const Vector4f* GetShaderTable() const { return m_afShaderTable; }
    void Scale(float factor);

    void Gust(double time, double elapsed);
    void ComputeWindAnchor(float* out) const;

    // Read-outs of the run-time state, for the manager and tests.
    float GetCurrentStrength() const { return m_fCurrentStrength; }
    float GetTargetStrength() const { return m_fTargetStrength; }
    const Vector3f& GetCurrentDirection() const { return m_vCurrentDirection; }
    const Vector3f& GetTargetDirection() const { return m_vTargetDirection; }
    double GetLastTime() const { return m_dLastTime; }
    float GetGustStrength() const { return m_fGustStrength; }
    void SetGustStrengthForTest(float strength) { m_fGustStrength = strength; }
    const float* GetOscillationClocks() const { return m_afOscillationTimes; }
    double GetDirectionTransitionEnd() const { return m_dDirectionTransitionEnd; }

    // The shared gust generator: seed 0's state, made on first use.
    static Rand& GetGustRandom();

private:
    float LerpLevel(const float* values) const { return m_fLevelFrac * values[m_iLevel1] + (1.0f - m_fLevelFrac) * values[m_iLevel0]; }
    void WriteNeutralTable();

    SParams m_sParams;
    Vector3f m_vBranchAnchor;
    float m_fMaxBranchLevel1Length;
    bool m_abOptions[NUM_WIND_OPTIONS];

    // Run-time state (not stored).
    float m_fCurrentStrength;
    Vector3f m_vCurrentDirection;
    double m_dLastTime;
    bool m_bGustingEnabled;
    float m_fGustStrength;
    double m_dGustTarget;
    double m_dGustRiseEnd;
    double m_dGustEnd;
    double m_dGustStart;
    double m_dGustStrengthAtStart;
    double m_dGustFallStart;
    float m_fTargetStrength;
    double m_dStrengthTransitionStart;
    double m_dStrengthTransitionEnd;
    float m_fStartStrength;
    Vector3f m_vTargetDirection;
    Vector3f m_vMiddleDirection;
    double m_dDirectionTransitionStart;
    double m_dDirectionTransitionEnd;
    Vector3f m_vStartDirection;
    float m_afOscillationDeltas[kNumOscillationKinds];
    float m_afOscillationTimes[kNumOscillationKinds];
    Vector4f m_afShaderTable[kNumShaderValues];
    // The strength level of the last enabled Advance.
    int m_iLevel0 = 0;
    int m_iLevel1 = 0;
    float m_fLevelFrac = 0.0f;
};
