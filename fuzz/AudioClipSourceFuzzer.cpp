// Stored audio clips and sources read through the streamed or the safe
// reader (a stored type tree on request, so older source versions 1 to 3
// reach their conversions), then woken as loading wakes them and played on
// the real audio kit's pull output: a rendered block must come out of it.
//
// Input: byte 0 picks the object (bits 0-1: 0 AudioClip, 1 SampleClip,
// 2 and 3 AudioSource), bit 2 the loading-thread path of a clip and bit 3
// the safe reader; bytes 1-2 (little end first) are the length n of the
// object's input (a FuzzTreeInput: mode byte, optional tree, object bytes);
// the rest after those n bytes is the resource file the clip reads, whatever
// file the stored clip names. Nothing may read or write outside the input,
// and whatever it holds, a clip either plays or is silent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"
#include "Testing/ManagedTestFolder.h"

namespace
{
    const char* const kResourceName = "fuzz.resource";

    // A data folder of our own, current for the whole run; it goes when
    // the run ends.
    const std::string& DataFolder()
    {
        static const std::string folder = [] {
            const std::string made = TemporaryFolderUntilExit("korvi-audio-fuzz");
            const std::string root = !made.empty() ? made : ScopedTemporaryFolder::Base();
            LocalFileSystemHandler::SetCurrentDirectory(root.c_str());
            return root;
        }();
        return folder;
    }

    AudioManager* StartKit()
    {
        static AudioManager* manager = [] {
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            AudioManager* m = NewFuzzObject<AudioManager>();
            SetManagerPtrInContext(ManagerContext::kAudioManager, m);
            m->AwakeFromLoad(kDidLoadFromDisk);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            return m;
        }();
        return manager;
    }

    void Render(AudioManager* manager)
    {
        manager->Update();
        if (manager->GetFMODSystem() != nullptr)
        {
            std::vector<float> block;
            if (AudioKitLayer::RenderBlocks(manager->GetFMODSystem(), 1, &block) != FMOD_OK || block.empty())
                abort();
            for (float v : block)
                if (!(v == v))
                    abort();
        }
        manager->Update();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 3)
        return 0;
    const std::string& folder = DataFolder();
    AudioManager* manager = StartKit();
    const int kind = data[0] & 3;
    const bool threaded = (data[0] & 4) != 0;
    const bool safe = (data[0] & 8) != 0;
    const size_t length = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
    if (3 + length > size)
        return 0;
    FILE* file = std::fopen((folder + "/" + kResourceName).c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size > 3 + length)
        std::fwrite(data + 3 + length, 1, size - 3 - length, file);
    std::fclose(file);

    GameObject& speaker = CreateGameObject("Speaker", "Transform", "AudioSource", nullptr);
    AudioSource* player = speaker.QueryComponent<AudioSource>();
    GameObject& ears = CreateGameObject("Ears", "Transform", "AudioListener", nullptr);
    speaker.GetComponentTransform().SetPosition(Vector3f(0.0f, 0.0f, 3.0f));

    if (kind == 0 || kind == 1)
    {
        SampleClip* sample = kind == 0 ? static_cast<SampleClip*>(NewFuzzObject<AudioClip>()) : NewFuzzObject<SampleClip>();
        FuzzTreeInput input;
        if (input.Read(data + 3, length, kind == 0 ? FuzzObjectTree<AudioClip>() : FuzzObjectTree<SampleClip>()))
            FuzzReadObject(*sample, input.bytes, *input.tree, safe, input.swap);
        // Whatever file the stored clip names, it reads this run's bytes.
        sample->m_Resource.m_Source = kResourceName;
        if (kind == 0)
        {
            AudioClip* clip = static_cast<AudioClip*>(sample);
            if (threaded)
                clip->AwakeFromLoadThreaded();
            clip->AwakeFromLoad(threaded ? static_cast<AwakeFromLoadMode>(kDidLoadFromDisk | kDidLoadThreaded) : kDidLoadFromDisk);
            player->SetAudioClip(clip);
            player->Play(0.0);
            player->PlayOneShot(*clip, 0.5f);
            Render(manager);
            (void)clip->GetSampleCount();
            player->Stop(true);
            player->SetAudioClip(nullptr);
        }
        else
        {
            (void)sample->CalculateFMODMode();
            (void)sample->AllocateChannel(true, 0);
        }
        sample->MainThreadCleanup();
        DestroySingleObject(sample);
    }
    else
    {
        AudioSource* source = NewFuzzObject<AudioSource>();
        FuzzTreeInput input;
        if (input.Read(data + 3, length, FuzzObjectTree<AudioSource>()))
            FuzzReadObject(*source, input.bytes, *input.tree, safe, input.swap);
        source->CheckConsistency();
        const AudioParameters& p = source->GetParameters();
        if (!(p.m_Volume >= 0.0f && p.m_Volume <= 1.0f) || p.Priority < 0 || p.Priority > 256 || !(p.MaxDistance > p.MinDistance) ||
            !(p.MinDistance >= 0.0f))
            abort();
        // Its stored values on the playing component, with a clip over the bytes.
        GameObject::AddComponentInternal(ears, *source);
        source->AwakeFromLoad(kDidLoadFromDisk);
        AudioClip* clip = NewFuzzObject<AudioClip>();
        clip->m_Resource.m_Source = kResourceName;
        clip->m_Resource.m_Size = size - 3 - length;
        clip->m_Channels = 1;
        clip->m_Frequency = 44100;
        clip->m_Length = 1.0f;
        clip->AwakeFromLoad(kDidLoadFromDisk);
        source->SetAudioClip(clip);
        source->Play(0.0);
        for (float d : {0.0f, 1.0f, 50.0f, 1.0e6f})
        {
            const float gain = source->EvaluateAttenuationCurve(d);
            if (!(gain >= 0.0f && gain <= 1.0f))
                abort();
        }
        Render(manager);
        source->Stop(true);
        source->SetAudioClip(nullptr);
        clip->MainThreadCleanup();
        DestroySingleObject(clip);
    }
    DestroyObjectHighLevel(&speaker, true);
    DestroyObjectHighLevel(&ears, true);
    return 0;
}
