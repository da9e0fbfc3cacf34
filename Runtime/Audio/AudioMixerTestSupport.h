#pragma once
// For the mixer tests: a mixer asset over a built constant, with a group
// object per constant group (the tree the constant gives, the first the
// master) and a snapshot object per constant snapshot, named as the
// constant names them; its objects are destroyed together.
#include <vector>
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerConstant.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Tools/BuildWriter/AudioMixerConstantWriter.h"

struct MixerAssets
{
    AudioMixer* mixer = nullptr;
    std::vector<AudioMixerGroup*> groups;
    std::vector<AudioMixerSnapshot*> snapshots;

    template<class T>
    static T* Produce()
    {
        return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    // A registered mixer named name; awake, it starts on the first snapshot.
    static MixerAssets Make(const MixerConstantDescription& d, const char* name, bool awake)
    {
        using namespace audio::mixer;
        MixerAssets a;
        a.mixer = Produce<AudioMixer>();
        a.mixer->SetName(name);
        a.mixer->SetMixerConstant(BuildAudioMixerConstant(d, a.mixer->GetConstantAllocator()));
        const AudioMixerConstant& c = *a.mixer->GetMixerConstant();
        for (uint32_t g = 0; g < c.groupCount; g++)
        {
            AudioMixerGroup* group = Produce<AudioMixerGroup>();
            group->SetName(GetGroupName(c, g));
            group->SetGroupID(c.groupGUIDs[g]);
            group->SetAudioMixer(a.mixer);
            if (g > 0)
                a.groups[c.groups[g].parentConstantIndex]->AddChild(group);
            a.groups.push_back(group);
        }
        a.mixer->SetMasterGroup(a.groups[0]);
        for (uint32_t s = 0; s < c.snapshotCount; s++)
        {
            AudioMixerSnapshot* snapshot = Produce<AudioMixerSnapshot>();
            snapshot->SetName(GetNameFromBuffer(c.snapshotNameBuffer.Get(), c.snapshotNameBufferCount, s));
            snapshot->SetAudioMixer(a.mixer);
            a.mixer->AddSnapshot(snapshot);
            a.snapshots.push_back(snapshot);
        }
        a.mixer->CheckConsistency();
        if (awake)
            a.mixer->AwakeFromLoad(kDidLoadFromDisk);
        return a;
    }

    void Destroy()
    {
        DestroySingleObject(mixer);
        for (AudioMixerGroup* group : groups)
            DestroySingleObject(group);
        for (AudioMixerSnapshot* snapshot : snapshots)
            DestroySingleObject(snapshot);
        *this = MixerAssets();
    }
};
