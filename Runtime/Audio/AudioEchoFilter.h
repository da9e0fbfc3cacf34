#pragma once
// The echo filter: class 168 on the kit's echo unit. The delay is stored as
// an unsigned count of milliseconds and sent as a float; the kit's channel
// count parameter (2) is never set.
#include "Runtime/Audio/AudioFilter.h"

class AudioEchoFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioEchoFilter, AudioFilter, 168, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioEchoFilter(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioEchoFilter() override {}

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    // Scripts give the delay as a float; it is stored truncated (saturated
    // to the unsigned range, NaN as 0).
    float GetDelay() const { return static_cast<float>(m_Delay); }
    void SetDelay(float milliseconds);
    AUDIO_FILTER_PROPERTY(float, DecayRatio, m_DecayRatio)
    AUDIO_FILTER_PROPERTY(float, WetMix, m_WetMix)
    AUDIO_FILTER_PROPERTY(float, DryMix, m_DryMix)
    uint32_t GetStoredDelay() const { return m_Delay; }

private:
    void SetDefaults();

    uint32_t m_Delay;
    float m_DecayRatio;
    float m_WetMix;
    float m_DryMix;
};

template<class TransferFunction>
void AudioEchoFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_DecayRatio, "m_DecayRatio");
    transfer.Transfer(m_WetMix, "m_WetMix");
    transfer.Transfer(m_DryMix, "m_DryMix");
}
