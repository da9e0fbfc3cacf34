#pragma once
// The reverb filter: class 164 on the kit's SFX reverb unit. Preset 0 to 26
// (ReverbPresets) drives twelve of the fields, which Update re-applies
// before it pushes, so a script cannot change a preset-driven field while a
// table preset is chosen; any other preset number (27, the user preset, or
// a damaged negative one) leaves the fields as they are. The dry level, the
// room rolloff and the reflections delay never come from a preset, and the
// room rolloff is stored but never sent.
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/ReverbPresets.h"

class AudioReverbFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioReverbFilter, AudioFilter, 164, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioReverbFilter(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioReverbFilter() override {}

    void Reset() override;
    void CheckConsistency() override;
    void Update() override;

    // Stores the preset, applies it to the fields and pushes them.
    void SetReverbPreset(int preset);
    int GetReverbPreset() const { return m_ReverbPreset; }
    // Copies the chosen table row into the preset-driven fields.
    void ChangeProperties();

    AUDIO_FILTER_PROPERTY(float, DryLevel, m_DryLevel)
    AUDIO_FILTER_PROPERTY(float, Room, m_Room)
    AUDIO_FILTER_PROPERTY(float, RoomHF, m_RoomHF)
    AUDIO_FILTER_PROPERTY(float, RoomRolloff, m_RoomRolloff)
    AUDIO_FILTER_PROPERTY(float, DecayTime, m_DecayTime)
    AUDIO_FILTER_PROPERTY(float, DecayHFRatio, m_DecayHFRatio)
    AUDIO_FILTER_PROPERTY(float, ReflectionsLevel, m_ReflectionsLevel)
    AUDIO_FILTER_PROPERTY(float, ReflectionsDelay, m_ReflectionsDelay)
    AUDIO_FILTER_PROPERTY(float, ReverbLevel, m_ReverbLevel)
    AUDIO_FILTER_PROPERTY(float, ReverbDelay, m_ReverbDelay)
    AUDIO_FILTER_PROPERTY(float, Diffusion, m_Diffusion)
    AUDIO_FILTER_PROPERTY(float, Density, m_Density)
    AUDIO_FILTER_PROPERTY(float, HFReference, m_HFReference)
    AUDIO_FILTER_PROPERTY(float, RoomLF, m_RoomLF)
    AUDIO_FILTER_PROPERTY(float, LFReference, m_LFReference)

private:
    void SetDefaults();

    float m_DryLevel;
    float m_Room;
    float m_RoomHF;
    float m_RoomRolloff;
    float m_DecayTime;
    float m_DecayHFRatio;
    float m_ReflectionsLevel;
    float m_ReverbLevel;
    float m_ReverbDelay;
    float m_Diffusion;
    float m_Density;
    float m_HFReference;
    float m_RoomLF;
    float m_LFReference;
    float m_ReflectionsDelay;
    int32_t m_ReverbPreset;
};

template<class TransferFunction>
void AudioReverbFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DryLevel, "m_DryLevel");
    transfer.Transfer(m_Room, "m_Room");
    transfer.Transfer(m_RoomHF, "m_RoomHF");
    transfer.Transfer(m_RoomRolloff, "m_RoomRolloff");
    transfer.Transfer(m_DecayTime, "m_DecayTime");
    transfer.Transfer(m_DecayHFRatio, "m_DecayHFRatio");
    transfer.Transfer(m_ReflectionsLevel, "m_ReflectionsLevel");
    transfer.Transfer(m_ReverbLevel, "m_ReverbLevel");
    transfer.Transfer(m_ReverbDelay, "m_ReverbDelay");
    transfer.Transfer(m_Diffusion, "m_Diffusion");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_HFReference, "m_HFReference");
    transfer.Transfer(m_RoomLF, "m_RoomLF");
    transfer.Transfer(m_LFReference, "m_LFReference");
    transfer.Transfer(m_ReflectionsDelay, "m_ReflectionsDelay");
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
}
