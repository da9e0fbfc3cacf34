/*
 * Ties a mixer group into the engine's serialisation and class registration, and gives it its link
 * to the owning mixer.
 */
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixer.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioMixerGroup)

AudioMixerGroup::AudioMixerGroup(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode), m_Children(kMemDynamicArray) {}

void AudioMixerGroup::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // An instantiated copy would otherwise share its source's GUID, and lookups by GUID could not
    // tell the two apart.
    if ((mode & kInstantiateOrCreateFromCodeAwakeFromLoad) != 0)
        m_GroupID.Init();
}

AudioMixer* AudioMixerGroup::GetAudioMixer() const
{
    return dynamic_pptr_cast<AudioMixer*>(m_AudioMixer);
}

void AudioMixerGroup::SetAudioMixer(AudioMixer* mixer)
{
    m_AudioMixer = mixer;
}

void RegisterClass_AudioMixerGroup()
{
    RegisterInitializeClassCallback(AudioMixerGroup::GetClassIDStatic(), &AudioMixerGroup::RegisterClass, nullptr, nullptr, nullptr);
}
