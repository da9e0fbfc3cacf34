/*
 * Declares a filter component with two serialized floats, each exposed through a property macro,
 * and defines the template that transfers them after the base class's own data.
 */
#pragma once
// The high-pass filter: class 165 on the kit's high-pass unit.
#include "Runtime/Audio/AudioFilter.h"

class AudioHighPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioHighPassFilter, AudioFilter, 165, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioHighPassFilter(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioHighPassFilter() override {}

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    AUDIO_FILTER_PROPERTY(float, CutoffFrequency, m_CutoffFrequency)
    AUDIO_FILTER_PROPERTY(float, HighpassResonanceQ, m_HighpassResonanceQ)

private:
    float m_CutoffFrequency;
    float m_HighpassResonanceQ;
};

// The quoted names identify the values in serialized data, so renaming one would separate it from
// data already saved.
template<class TransferFunction>
void AudioHighPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_HighpassResonanceQ, "m_HighpassResonanceQ");
}
