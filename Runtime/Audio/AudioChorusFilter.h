#pragma once
// The chorus filter: class 166 on the kit's chorus unit. Three wet taps
// modulated around a delay; the kit's feedback parameter keeps its own
// default (the filter has no field for it).
#include "Runtime/Audio/AudioFilter.h"

class AudioChorusFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioChorusFilter, AudioFilter, 166, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioChorusFilter(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioChorusFilter() override {}

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    AUDIO_FILTER_PROPERTY(float, DryMix, m_DryMix)
    AUDIO_FILTER_PROPERTY(float, WetMix1, m_WetMix1)
    AUDIO_FILTER_PROPERTY(float, WetMix2, m_WetMix2)
    AUDIO_FILTER_PROPERTY(float, WetMix3, m_WetMix3)
    AUDIO_FILTER_PROPERTY(float, Delay, m_Delay)
    AUDIO_FILTER_PROPERTY(float, Rate, m_Rate)
    AUDIO_FILTER_PROPERTY(float, Depth, m_Depth)
    // The script property of that name reads 0 and ignores writes.
    float GetFeedback() const { return 0.0f; }
    void SetFeedback(float) {}

private:
    void SetDefaults();

    float m_DryMix;
    float m_WetMix1;
    float m_WetMix2;
    float m_WetMix3;
    float m_Delay;
    float m_Rate;
    float m_Depth;
};

template<class TransferFunction>
void AudioChorusFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DryMix, "m_DryMix");
    transfer.Transfer(m_WetMix1, "m_WetMix1");
    transfer.Transfer(m_WetMix2, "m_WetMix2");
    transfer.Transfer(m_WetMix3, "m_WetMix3");
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_Rate, "m_Rate");
    transfer.Transfer(m_Depth, "m_Depth");
}
