/*
 * Holds a distortion filter's single level, which starts at 0.5, is kept between 0 and 1, and is
 * passed to the kit unit as parameter 0.
 */
#include "Runtime/Audio/AudioDistortionFilter.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioDistortionFilter)

AudioDistortionFilter::AudioDistortionFilter(const MemLabelId& label, ObjectCreationMode mode) : AudioFilter(label, mode), m_DistortionLevel(0.5f)
{
    // The type is a member of the base class, so the initializer list cannot set it.
    m_Type = FMOD_DSP_TYPE_DISTORTION;
}

void AudioDistortionFilter::Reset()
{
    Super::Reset();
    m_DistortionLevel = 0.5f;
}

void AudioDistortionFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_DistortionLevel = AudioClampRange(m_DistortionLevel, 0.0f, 1.0f);
}

void AudioDistortionFilter::Update()
{
    SetParameter(0, m_DistortionLevel);
}

void RegisterClass_AudioDistortionFilter()
{
    RegisterInitializeClassCallback(AudioDistortionFilter::GetClassIDStatic(), &AudioDistortionFilter::RegisterClass, nullptr, nullptr, nullptr);
}
