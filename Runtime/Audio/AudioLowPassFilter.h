#pragma once
// The low-pass filter: class 169 on the kit's low-pass unit, stored version 3.
// Its cutoff is a curve over the normalised distance (0 to 1 of the owning
// source's maximum distance) giving a normalised cutoff c, with
// hertz = 10 + c x 21990. The audio source on the same game object drives
// the unit's cutoff every frame from that curve; the listener drives it
// from the first key. Update itself sends only the resonance.
//
// Outside data: an empty curve gets the default key, keys with a time or
// value that is not finite are dropped, and a curve longer than
// kMaxLowpassCurveKeys is cut to that many keys. Data of version 2 or older
// stored the curve over world distance; it is rescaled once by the source's
// maximum distance when the filter awakes.
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Math/AnimationCurve.h"

class AudioLowPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioLowPassFilter, AudioFilter, 169, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    // 5000 / 22000: about 5007.7 Hz.
    static constexpr float kDefaultCutoffKey = 0.22727273f;
    static constexpr float kMinCutoff = 10.0f;
    static constexpr float kCutoffSpan = 21990.0f;
    enum { kMaxLowpassCurveKeys = 1024 };

    AudioLowPassFilter(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioLowPassFilter() override {}

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Update() override;

    AUDIO_FILTER_PROPERTY(float, LowpassResonanceQ, m_LowpassResonanceQ)
    // Sends the cutoff to the unit (the per-frame drive).
    void SetCutoffFrequencyInternal(float hertz);
    // 10 + clamp01(first key's value) x 21990.
    float GetCutoffFrequency() const;
    // Replaces the curve by one key at time 0 for this cutoff; the unit gets
    // it with the next frame's drive.
    void SetCutoffFrequency(float hertz);
    // Takes the curve normalised in time (last key at 1); a curve without
    // keys is refused with an error, the same curve changes nothing.
    void SetCustomLowpassLevelCurve(const AnimationCurve& curve);
    const AnimationCurve& GetCustomLowpassLevelCurve() const { return m_LowpassLevelCustomCurve; }
    // A new copy without invalid keys, owned by the caller.
    AnimationCurve* GetCustomLowpassLevelCurveCopy() const;
    bool NeedsCurveRescale() const { return m_NeedsCurveRescale; }

private:
    float m_LowpassResonanceQ;
    AnimationCurve m_LowpassLevelCustomCurve;
    bool m_NeedsCurveRescale;
};

template<class TransferFunction>
void AudioLowPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    if (transfer.IsOldVersion(1) || transfer.IsOldVersion(2))
        m_NeedsCurveRescale = true;
    transfer.Transfer(m_LowpassResonanceQ, "m_LowpassResonanceQ");
    transfer.Transfer(m_LowpassLevelCustomCurve, "lowpassLevelCustomCurve");
}
