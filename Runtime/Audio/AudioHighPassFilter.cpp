/*
 * Holds a cutoff and a resonance value, keeps both in range and hands them to the kit unit by
 * index: cutoff is parameter 0, resonance parameter 1.
 */
#include "Runtime/Audio/AudioHighPassFilter.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioHighPassFilter)

AudioHighPassFilter::AudioHighPassFilter(const MemLabelId& label, ObjectCreationMode mode)
    : AudioFilter(label, mode), m_CutoffFrequency(5000.0f), m_HighpassResonanceQ(1.0f)
{
    m_Type = FMOD_DSP_TYPE_HIGHPASS;
}

void AudioHighPassFilter::Reset()
{
    Super::Reset();
    // Same defaults as the constructor; change both places together or a reset filter will differ
    // from a new one.
    m_CutoffFrequency = 5000.0f;
    m_HighpassResonanceQ = 1.0f;
}

void AudioHighPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // Bounds the cutoff to 10 through 22000 and the resonance to 1 through 10.
    m_CutoffFrequency = AudioClampRange(m_CutoffFrequency, 10.0f, 22000.0f);
    m_HighpassResonanceQ = AudioClampRange(m_HighpassResonanceQ, 1.0f, 10.0f);
}

void AudioHighPassFilter::Update()
{
    SetParameter(0, m_CutoffFrequency);
    SetParameter(1, m_HighpassResonanceQ);
}

void RegisterClass_AudioHighPassFilter()
{
    RegisterInitializeClassCallback(AudioHighPassFilter::GetClassIDStatic(), &AudioHighPassFilter::RegisterClass, nullptr, nullptr, nullptr);
}
