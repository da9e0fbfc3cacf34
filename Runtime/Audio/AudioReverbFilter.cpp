/*
 * Keeps the settings of a reverb effect and sends them to its kit unit as numbered parameters. A
 * preset with a table row overwrites the fields taken from that row, both when it is chosen and
 * again at each push, while other presets let the fields stand. Loading and resetting only change
 * fields here; Update is the step that hands them on.
 */
#include "Runtime/Audio/AudioReverbFilter.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioReverbFilter)

AudioReverbFilter::AudioReverbFilter(const MemLabelId& label, ObjectCreationMode mode) : AudioFilter(label, mode)
{
    // SetDefaults must run here because it gives every field declared in this class its first
    // value; none has an initialiser.
    m_Type = FMOD_DSP_TYPE_SFXREVERB;
    SetDefaults();
}

void AudioReverbFilter::SetDefaults()
{
    m_DryLevel = 0.0f;
    m_Room = 0.0f;
    m_RoomHF = 0.0f;
    m_RoomRolloff = 10.0f;
    m_DecayTime = 1.0f;
    m_DecayHFRatio = 0.5f;
    m_ReflectionsLevel = -10000.0f;
    m_ReverbLevel = 0.0f;
    m_ReverbDelay = 0.04f;
    m_Diffusion = 100.0f;
    m_Density = 100.0f;
    m_HFReference = 5000.0f;
    m_RoomLF = 0.0f;
    m_LFReference = 250.0f;
    m_ReflectionsDelay = 0.0f;
    // The user preset has no table row, so the defaults above survive the first Update. A table
    // preset here would overwrite twelve of them.
    m_ReverbPreset = kReverbPresetUser;
}

void AudioReverbFilter::Reset()
{
    Super::Reset();
    SetDefaults();
}

// Only the fields are corrected; nothing is pushed. A decay time of 50 becomes 20, for example.
// The preset number needs no clamp, because the row lookup in ChangeProperties copes with any
// value.
void AudioReverbFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_DryLevel = AudioClampRange(m_DryLevel, -10000.0f, 0.0f);
    m_Room = AudioClampRange(m_Room, -10000.0f, 0.0f);
    m_RoomHF = AudioClampRange(m_RoomHF, -10000.0f, 0.0f);
    m_RoomRolloff = AudioClampRange(m_RoomRolloff, -10000.0f, 0.0f);
    m_DecayTime = AudioClampRange(m_DecayTime, 0.1f, 20.0f);
    m_DecayHFRatio = AudioClampRange(m_DecayHFRatio, 0.1f, 2.0f);
    m_ReflectionsLevel = AudioClampRange(m_ReflectionsLevel, -10000.0f, 1000.0f);
    m_ReverbLevel = AudioClampRange(m_ReverbLevel, -10000.0f, 2000.0f);
    m_ReverbDelay = AudioClampRange(m_ReverbDelay, 0.0f, 0.1f);
    m_Diffusion = AudioClampRange(m_Diffusion, 0.0f, 100.0f);
    m_Density = AudioClampRange(m_Density, 0.0f, 100.0f);
    m_HFReference = AudioClampRange(m_HFReference, 20.0f, 20000.0f);
    m_RoomLF = AudioClampRange(m_RoomLF, -10000.0f, 0.0f);
    m_LFReference = AudioClampRange(m_LFReference, 20.0f, 10000.0f);
    // The reflections delay has no stated range; a value that is not a
    // number must still not reach the kit.
    if (m_ReflectionsDelay != m_ReflectionsDelay)
        m_ReflectionsDelay = 0.0f;
}

void AudioReverbFilter::ChangeProperties()
{
    const FMOD_REVERB_PROPERTIES* row = GetReverbPresetRow(m_ReverbPreset);
    if (row == nullptr)
        return;
    // The table holds the levels as integers, while this class stores them as floats like its
    // other parameters.
    m_Room = static_cast<float>(row->Room);
    m_RoomHF = static_cast<float>(row->RoomHF);
    m_RoomLF = static_cast<float>(row->RoomLF);
    m_DecayTime = row->DecayTime;
    m_DecayHFRatio = row->DecayHFRatio;
    m_ReflectionsLevel = static_cast<float>(row->Reflections);
    m_ReverbLevel = static_cast<float>(row->Reverb);
    m_ReverbDelay = row->ReverbDelay;
    m_HFReference = row->HFReference;
    m_LFReference = row->LFReference;
    m_Diffusion = row->Diffusion;
    m_Density = row->Density;
}

void AudioReverbFilter::SetReverbPreset(int preset)
{
    // Stored first, because ChangeProperties and Update both read the member. Preset 12 sets
    // m_RoomHF to -4000; going on to preset 27 keeps that value as a starting point.
    m_ReverbPreset = preset;
    ChangeProperties();
    Update();
}

void AudioReverbFilter::Update()
{
    ChangeProperties();
    // The position in this array is the kit's parameter index: m_RoomHF goes out as 2 and
    // m_LFReference as 13. Reordering the entries would send values to the wrong parameters, and
    // the loop bound must match their number.
    const float values[] = {m_DryLevel,   m_Room,        m_RoomHF,    m_DecayTime, m_DecayHFRatio, m_ReflectionsLevel, m_ReflectionsDelay,
                            m_ReverbLevel, m_ReverbDelay, m_Diffusion, m_Density,   m_HFReference,  m_RoomLF,           m_LFReference};
    for (int i = 0; i < 14; i++)
        SetParameter(i, values[i]);
}

void RegisterClass_AudioReverbFilter()
{
    RegisterInitializeClassCallback(AudioReverbFilter::GetClassIDStatic(), &AudioReverbFilter::RegisterClass, nullptr, nullptr, nullptr);
}
