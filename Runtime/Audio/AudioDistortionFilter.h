/*
 * Declares a filter that adds one serialized level to its base class, exposes it as a property and
 * overrides the base's reset, check and update steps.
 */
#pragma once
// The distortion filter: class 170 on the kit's distortion unit, one level.
#include "Runtime/Audio/AudioFilter.h"

class AudioDistortionFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioDistortionFilter, AudioFilter, 170, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioDistortionFilter(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioDistortionFilter() override {}

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    AUDIO_FILTER_PROPERTY(float, DistortionLevel, m_DistortionLevel)

private:
    float m_DistortionLevel;
};

// The body stands in the header because a template must be visible where it is instantiated.
template<class TransferFunction>
void AudioDistortionFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DistortionLevel, "m_DistortionLevel");
}
