/*
 * Holds the echo's delay, decay and mix levels and sends them to the kit's echo unit. Construction
 * and Reset share one set of defaults, CheckConsistency forces stored values into range, and
 * Update pushes all four to the unit.
 */
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Math/FloatConversion.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioEchoFilter)

AudioEchoFilter::AudioEchoFilter(const MemLabelId& label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    m_Type = FMOD_DSP_TYPE_ECHO;
    SetDefaults();
}

void AudioEchoFilter::SetDefaults()
{
    m_Delay = 500;
    m_DecayRatio = 0.5f;
    m_WetMix = 1.0f;
    m_DryMix = 1.0f;
}

void AudioEchoFilter::Reset()
{
    Super::Reset();
    SetDefaults();
}

void AudioEchoFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The delay is compared as a signed number, so a stored 2^31 or more
    // reads as negative and becomes the minimum.
    const int32_t delay = static_cast<int32_t>(m_Delay);
    // Limits the delay to 10 to 5000 ms: 7 becomes 10 and 9000 becomes 5000.
    m_Delay = static_cast<uint32_t>(delay < 10 ? 10 : (delay > 5000 ? 5000 : delay));
    m_DecayRatio = AudioClampRange(m_DecayRatio, 0.0f, 1.0f);
    m_WetMix = AudioClampRange(m_WetMix, 0.0f, 1.0f);
    m_DryMix = AudioClampRange(m_DryMix, 0.0f, 1.0f);
}

void AudioEchoFilter::SetDelay(float milliseconds)
{
    m_Delay = SaturatingFloatToInt<uint32_t>(milliseconds);
    Update();
}

void AudioEchoFilter::Update()
{
    SetParameter(0, static_cast<float>(m_Delay));
    SetParameter(1, m_DecayRatio);
    // Dry goes to index 3 and wet to 4, the reverse of the member order, so swapping them would
    // exchange the two levels.
    SetParameter(3, m_DryMix);
    SetParameter(4, m_WetMix);
}

void RegisterClass_AudioEchoFilter()
{
    RegisterInitializeClassCallback(AudioEchoFilter::GetClassIDStatic(), &AudioEchoFilter::RegisterClass, nullptr, nullptr, nullptr);
}
