/*
 * Sets the chorus filter's defaults, keeps its fields in range and passes them to the sound unit.
 * The constructor and Reset share SetDefaults, CheckConsistency clamps each field, and Update
 * sends all seven values.
 */
#include "Runtime/Audio/AudioChorusFilter.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioChorusFilter)

AudioChorusFilter::AudioChorusFilter(const MemLabelId& label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_Type = FMOD_DSP_TYPE_CHORUS;
    SetDefaults();
}

void AudioChorusFilter::SetDefaults()
{
    m_DryMix = m_WetMix1 = m_WetMix2 = m_WetMix3 = 0.5f;
    m_Delay = 40.0f;
    m_Rate = 0.8f;
    m_Depth = 0.03f;
}

void AudioChorusFilter::Reset()
{
    Super::Reset();
    SetDefaults();
}

void AudioChorusFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_DryMix = AudioClampRange(m_DryMix, 0.0f, 1.0f);
    m_WetMix1 = AudioClampRange(m_WetMix1, 0.0f, 1.0f);
    m_WetMix2 = AudioClampRange(m_WetMix2, 0.0f, 1.0f);
    m_WetMix3 = AudioClampRange(m_WetMix3, 0.0f, 1.0f);
    m_Delay = AudioClampRange(m_Delay, 0.1f, 100.0f);
    m_Rate = AudioClampRange(m_Rate, 0.0f, 20.0f);
    m_Depth = AudioClampRange(m_Depth, 0.0f, 1.0f);
}

void AudioChorusFilter::Update()
{
    // The position in this array is the unit's parameter index, so the order must not change:
    // m_Delay goes to parameter 4. The loop bound has to match the number of entries.
    const float values[] = {m_DryMix, m_WetMix1, m_WetMix2, m_WetMix3, m_Delay, m_Rate, m_Depth};
    for (int i = 0; i < 7; i++)
        SetParameter(i, values[i]);
}

void RegisterClass_AudioChorusFilter()
{
    RegisterInitializeClassCallback(AudioChorusFilter::GetClassIDStatic(), &AudioChorusFilter::RegisterClass, nullptr, nullptr, nullptr);
}
