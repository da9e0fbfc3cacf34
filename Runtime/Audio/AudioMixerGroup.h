#pragma once
// One node of a mixer's group tree (class 273). It is matched to the
// compiled mixer by its GUID; the tree's shape and settings live in the
// mixer's constant, the children here only order group lookups.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Audio/AudioMixerConstant.h"
#include "Runtime/Utilities/dynamic_array.h"

class AudioMixer;

class AudioMixerGroup : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixerGroup, NamedObject, 273, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixerGroup(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioMixerGroup() override {}
    // Objects created or instantiated from code get a fresh GUID; loaded ones keep theirs.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // The owning mixer, or null when the reference does not lead to one.
    AudioMixer* GetAudioMixer() const;
    const KorviGUID& GetGroupID() const { return m_GroupID; }
    const dynamic_array<PPtr<AudioMixerGroup> >& GetChildren() const { return m_Children; }

    // For tests and tools that assemble a mixer.
    void SetAudioMixer(AudioMixer* mixer);
    void SetGroupID(const KorviGUID& guid) { m_GroupID = guid; }
    void AddChild(AudioMixerGroup* child) { m_Children.push_back(PPtr<AudioMixerGroup>(child)); }

private:
    dynamic_array<PPtr<AudioMixerGroup> > m_Children;
    PPtr<AudioMixer> m_AudioMixer;
    KorviGUID m_GroupID;
};

template<class TransferFunction>
void AudioMixerGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AudioMixer, "m_AudioMixer");
    transfer.Transfer(m_GroupID, "m_GroupID");
    transfer.Transfer(m_Children, "m_Children");
}
