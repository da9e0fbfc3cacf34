/*
 * Keeps the low-pass settings valid and sends them to the kit unit as parameter 0 (cutoff) and
 * parameter 1 (resonance). The cutoff setters change the curve alone; the unit hears of it when
 * SetCutoffFrequencyInternal is called from outside. CheckConsistency keeps at least one key in
 * the curve, and AwakeFromLoad converts old curves once the source's maximum distance is known.
 */
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Math/AnimationCurveUtility.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioLowPassFilter)

namespace
{
    void SetSingleKey(AnimationCurve& curve, float value)
    {
        AnimationCurve::Keyframe key(0.0f, value);
        curve.Assign(&key, &key + 1);
    }
}

AudioLowPassFilter::AudioLowPassFilter(const MemLabelId& label, ObjectCreationMode mode)
    : AudioFilter(label, mode), m_LowpassResonanceQ(1.0f), m_NeedsCurveRescale(false)
{
    m_Type = FMOD_DSP_TYPE_LOWPASS;
    SetSingleKey(m_LowpassLevelCustomCurve, kDefaultCutoffKey);
}

void AudioLowPassFilter::Reset()
{
    Super::Reset();
    m_NeedsCurveRescale = false;
    m_LowpassResonanceQ = 1.0f;
    // The curve is emptied on purpose: CheckConsistency below finds no keys and puts the default
    // key in.
    m_LowpassLevelCustomCurve.Assign(static_cast<const AnimationCurve::Keyframe*>(nullptr), static_cast<const AnimationCurve::Keyframe*>(nullptr));
    CheckConsistency();
}

void AudioLowPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_LowpassResonanceQ = AudioClampRange(m_LowpassResonanceQ, 1.0f, 10.0f);
    AnimationCurve& curve = m_LowpassLevelCustomCurve;
    // The cut comes before the stripping, so invalid keys count towards the limit: of 1030 keys
    // with 10 invalid ones at the front, 1014 remain.
    if (curve.GetKeyCount() > kMaxLowpassCurveKeys)
        curve.RemoveKeys(curve.begin() + kMaxLowpassCurveKeys, curve.end());
    curve.StripInvalidKeys();
    if (curve.GetKeyCount() == 0)
        SetSingleKey(curve, kDefaultCutoffKey);
    curve.InvalidateCache();
}

void AudioLowPassFilter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (!m_NeedsCurveRescale)
        return;
    const AudioSource* source = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponent<AudioSource>() : nullptr;
    // The negated comparison also turns away a NaN distance. The flag stays set on this path, so a
    // later awake tries again.
    if (source == nullptr || !(source->GetMaxDistance() > 0.0f))
        return;
    // Rescaled once: a later awake (activation, instantiation) must not
    // shrink the curve again.
    ScaleCurveTime(m_LowpassLevelCustomCurve, 1.0f / source->GetMaxDistance());
    // With a maximum distance of 100, a key stored at 50 now sits at 0.5.
    m_NeedsCurveRescale = false;
}

void AudioLowPassFilter::Update()
{
    SetParameter(1, m_LowpassResonanceQ);
}

void AudioLowPassFilter::SetCutoffFrequencyInternal(float hertz)
{
    SetParameter(0, hertz);
}

float AudioLowPassFilter::GetCutoffFrequency() const
{
    const float key = m_LowpassLevelCustomCurve.GetKeyCount() > 0 ? m_LowpassLevelCustomCurve.GetKey(0).value : kDefaultCutoffKey;
    return kMinCutoff + AudioClampRange(key, 0.0f, 1.0f) * kCutoffSpan;
}

void AudioLowPassFilter::SetCutoffFrequency(float hertz)
{
    // For 11005 Hz the key is 10995 / 21990 = 0.5, which GetCutoffFrequency turns back into 11005.
    // Values outside 10 to 22000 Hz end at the nearer limit.
    SetSingleKey(m_LowpassLevelCustomCurve, AudioClampRange((hertz - kMinCutoff) / kCutoffSpan, 0.0f, 1.0f));
}

void AudioLowPassFilter::SetCustomLowpassLevelCurve(const AnimationCurve& curve)
{
    if (curve.GetKeyCount() == 0)
    {
        ErrorStringObject("AudioLowPassFilter.customCutoffCurve must be passed an AnimationCurve with at least 1 element.", this);
        return;
    }
    if (curve == m_LowpassLevelCustomCurve)
        return;
    m_LowpassLevelCustomCurve = curve;
    AudioSource::NormaliseCurveTime(m_LowpassLevelCustomCurve);
}

AnimationCurve* AudioLowPassFilter::GetCustomLowpassLevelCurveCopy() const
{
    AnimationCurve* copy = new AnimationCurve(m_LowpassLevelCustomCurve);
    copy->StripInvalidKeys();
    copy->InvalidateCache();
    return copy;
}

void RegisterClass_AudioLowPassFilter()
{
    RegisterInitializeClassCallback(AudioLowPassFilter::GetClassIDStatic(), &AudioLowPassFilter::RegisterClass, nullptr, nullptr, nullptr);
}
