/*
 * Gives a snapshot object its identity and its owner: waking with a bit of the code-creation mask
 * set draws a fresh GUID, other modes leave the stored one, and the mixer is held as a reference
 * that GetAudioMixer casts on each call.
 */
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/Audio/AudioMixer.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioMixerSnapshot)

AudioMixerSnapshot::AudioMixerSnapshot(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode) {}

void AudioMixerSnapshot::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & kInstantiateOrCreateFromCodeAwakeFromLoad) != 0)
        m_SnapshotID.Init();
}

AudioMixer* AudioMixerSnapshot::GetAudioMixer() const
{
    return dynamic_pptr_cast<AudioMixer*>(m_AudioMixer);
}

void AudioMixerSnapshot::SetAudioMixer(AudioMixer* mixer)
{
    m_AudioMixer = mixer;
}

void RegisterClass_AudioMixerSnapshot()
{
    RegisterInitializeClassCallback(AudioMixerSnapshot::GetClassIDStatic(), &AudioMixerSnapshot::RegisterClass, nullptr, nullptr, nullptr);
}
