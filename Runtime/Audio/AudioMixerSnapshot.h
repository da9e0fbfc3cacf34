#pragma once
// One named set of mixer values (class 272), matched to the compiled mixer
// by the CRC-32 of its name.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Audio/AudioMixerConstant.h"

class AudioMixer;

class AudioMixerSnapshot : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixerSnapshot, NamedObject, 272, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixerSnapshot(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioMixerSnapshot() override {}
    // Objects created or instantiated from code get a fresh GUID; loaded ones keep theirs.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    AudioMixer* GetAudioMixer() const;
    // The mixer by reference: its instance ID even while it is not loaded.
    const PPtr<AudioMixer>& GetAudioMixerReference() const { return m_AudioMixer; }
    const KorviGUID& GetSnapshotID() const { return m_SnapshotID; }
    void SetAudioMixer(AudioMixer* mixer);
    void SetSnapshotID(const KorviGUID& guid) { m_SnapshotID = guid; }

private:
    PPtr<AudioMixer> m_AudioMixer;
    KorviGUID m_SnapshotID;
};

template<class TransferFunction>
void AudioMixerSnapshot::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AudioMixer, "m_AudioMixer");
    transfer.Transfer(m_SnapshotID, "m_SnapshotID");
}
