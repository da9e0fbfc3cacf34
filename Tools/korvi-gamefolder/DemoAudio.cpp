/*
 * Synthesises a sine tone into a resource file, then fills the shared assets with a two-group
 * mixer and a clip describing that file; a second holder puts a looping source, an echo and a
 * listener into the scene. The shared holder has to be built first, since the scene holder asks it
 * for the clip and the Music group and maps both to identifiers in the shared file. Each holder
 * must outlive its writer's build, which works from pointers to the holder's objects. IsValid
 * turns true only once the whole tone is written.
 */
#include "Tools/korvi-gamefolder/DemoAudio.h"
#include <cmath>
#include <cstdio>
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/AudioMixerConstantWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

const char* const kDemoSpeakerName = "Speaker";
const char* const kDemoAudioResourceFile = "sharedassets0.resource";

namespace
{
    // Appends the low bytes of v, lowest first, since WAV fields are little-endian whatever the
    // host: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00. Bytes above the count are dropped, and
    // the count may be 4 at most, the width of v.
    void Put(std::string& b, uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<char>(v >> (8 * i)));
    }
}

std::string DemoToneWav()
{
    // Half a second at 48000 Hz gives 24000 frames. The tone makes 440 * 0.5 = 220 whole cycles in
    // them, so the looping source wraps without a jump; a rate, length or frequency that breaks
    // this would click at every turn.
    const uint32_t frames = static_cast<uint32_t>(kDemoToneRate * kDemoToneSeconds);
    const uint32_t dataBytes = frames * 2;
    std::string b = "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: 36 + 48000 = 48036 for a file of 48044
    // bytes.
    Put(b, 36 + dataBytes, 4);
    b += "WAVEfmt ";
    Put(b, 16, 4);
    Put(b, 1, 2);  // PCM
    Put(b, 1, 2);  // mono
    Put(b, kDemoToneRate, 4);
    Put(b, kDemoToneRate * 2, 4);
    Put(b, 2, 2);
    Put(b, 16, 2);
    b += "data";
    Put(b, dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const double v = 0.8 * std::sin(2.0 * M_PI * kDemoToneFrequency * i / kDemoToneRate);
        // The peak is 0.8 * 32767, about 26214, inside the int16_t range. Going through uint16_t
        // keeps a negative sample's two's complement bits, so -1 is stored as FF FF.
        Put(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 2);
    }
    return b;
}

DemoAudioSharedAssets::DemoAudioSharedAssets(SerializedFileWriter& shared, PreloadData& preload, const std::string& sharedAssetsPath)
    : m_Clip(static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
    , m_Mixer(static_cast<AudioMixer*>(Object::Produce(AudioMixer::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
    , m_Master(static_cast<AudioMixerGroup*>(Object::Produce(AudioMixerGroup::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
    , m_Music(static_cast<AudioMixerGroup*>(Object::Produce(AudioMixerGroup::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
    , m_Snapshot(
          static_cast<AudioMixerSnapshot*>(Object::Produce(AudioMixerSnapshot::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
    , m_Valid(false)
{
    // A missing mixer part ends the setup with m_Valid still false and nothing added to the file.
    // The clip is tested separately, after the mixer is stored.
    if (m_Mixer == nullptr || m_Master == nullptr || m_Music == nullptr || m_Snapshot == nullptr)
        return;
    // The mixer: Master and its child Music, one snapshot with Music at -6 dB.
    const MixerConstantDescription description = MakeMasterMusicMixerDescription(kDemoMusicVolumeDb);
    if (!m_Mixer->SetMixerConstant(BuildAudioMixerConstant(description, m_Mixer->GetConstantAllocator())))
        return;
    m_Mixer->SetName("DemoMixer");
    m_Master->SetName("Master");
    // The IDs come from the description the constant was built from, so objects and constant
    // agree: group 0 is Master, group 1 is Music.
    m_Master->SetGroupID(description.groupGUIDs[0]);
    m_Master->SetAudioMixer(m_Mixer);
    m_Master->AddChild(m_Music);
    m_Music->SetName("Music");
    m_Music->SetGroupID(description.groupGUIDs[1]);
    m_Music->SetAudioMixer(m_Mixer);
    m_Snapshot->SetName("Snapshot");
    m_Snapshot->SetSnapshotID(description.snapshotGUIDs[0]);
    m_Snapshot->SetAudioMixer(m_Mixer);
    m_Mixer->SetMasterGroup(m_Master);
    m_Mixer->AddSnapshot(m_Snapshot);
    m_Mixer->SetStartSnapshot(m_Snapshot);
    shared.AddObject(*m_Mixer, kDemoMixerLocalID);
    shared.AddObject(*m_Master, kDemoMasterGroupLocalID);
    shared.AddObject(*m_Music, kDemoMusicGroupLocalID);
    shared.AddObject(*m_Snapshot, kDemoSnapshotLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Mixer->GetInstanceID()));

    if (m_Clip == nullptr)
        return;
    const std::string wav = DemoToneWav();
    // The folder keeps its slash: "Data/x.assets" gives "Data/". A path without one gives an empty
    // folder, and the file lands in the working directory.
    const size_t slash = sharedAssetsPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : sharedAssetsPath.substr(0, slash + 1);
    std::FILE* file = std::fopen((folder + kDemoAudioResourceFile).c_str(), "wb");
    m_Valid = file != nullptr && std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
    // Closing flushes the buffered bytes, so a full disk may show only here.
    if (file != nullptr && std::fclose(file) != 0)
        m_Valid = false;
    m_Clip->SetName("DemoTone");
    m_Clip->m_LoadType = SampleClip::kDecompressOnLoad;
    m_Clip->m_PreloadAudioData = true;
    m_Clip->m_Channels = 1;
    m_Clip->m_Frequency = kDemoToneRate;
    m_Clip->m_BitsPerSample = 16;
    m_Clip->m_Length = kDemoToneSeconds;
    m_Clip->m_Resource.m_Source = kDemoAudioResourceFile;
    m_Clip->m_Resource.m_Offset = 0;
    m_Clip->m_Resource.m_Size = wav.size();
    shared.AddObject(*m_Clip, kDemoToneClipLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Clip->GetInstanceID()));
}

DemoAudioSharedAssets::~DemoAudioSharedAssets()
{
    for (Object* object : {static_cast<Object*>(m_Clip), static_cast<Object*>(m_Mixer), static_cast<Object*>(m_Master),
                           static_cast<Object*>(m_Music), static_cast<Object*>(m_Snapshot)})
        if (object != nullptr)
            DestroySingleObject(object);
}

DemoAudioSceneObjects::DemoAudioSceneObjects(SerializedFileWriter& scene, int sharedIndex, const DemoAudioSharedAssets& assets,
                                             GameObject& camera, const FirstSceneScript& script)
    : m_Speaker(&CreateGameObject(kDemoSpeakerName, "Transform", "AudioSource", nullptr)), m_MeterScript(nullptr), m_SoundBoardScript(nullptr)
{
    AudioSource& source = *m_Speaker->QueryComponent<AudioSource>();
    source.Reset();  // a 2D source
    if (AudioClip* clip = assets.GetClip())
    {
        // The clip is stored in another file, so the writer needs to know where its instance ID
        // leads to write the source's reference.
        scene.MapReference(clip->GetInstanceID(), sharedIndex, kDemoToneClipLocalID);
        source.SetAudioClip(clip);
    }
    if (AudioMixerGroup* music = assets.GetMusicGroup())
    {
        scene.MapReference(music->GetInstanceID(), sharedIndex, kDemoMusicGroupLocalID);
        source.SetOutputAudioMixerGroup(music);
    }
    source.SetPlayOnAwake(true);
    source.SetLoop(true);
    source.SetVolume(kDemoSpeakerVolume);
    source.SetStereoPan(kDemoSpeakerPan);
    scene.AddObject(*m_Speaker, kDemoSpeakerGameObjectLocalID);
    scene.AddObject(m_Speaker->GetComponentTransform(), kDemoSpeakerTransformLocalID);
    scene.AddObject(source, kDemoSpeakerSourceLocalID);
    // Every tone comes back after a quarter of a second.
    AddComponent(*m_Speaker, "AudioEchoFilter");
    // The speaker is already with the writer, but as a pointer read at build time, so a component
    // added now is still part of it.
    if (AudioEchoFilter* echo = m_Speaker->QueryComponent<AudioEchoFilter>())
    {
        echo->SetDelay(kDemoEchoDelayMilliseconds);
        scene.AddObject(*echo, kDemoSpeakerEchoLocalID);
    }
    // The camera is the caller's: only its new components are stored here, and the destructor
    // leaves it alone.
    AddComponent(camera, "AudioListener");
    if (AudioListener* listener = camera.QueryComponent<AudioListener>())
        scene.AddObject(*listener, kDemoCameraListenerLocalID);
    if (script.assemblyName.empty())
        return;
    m_MeterScript = MakeDemoScript(kDemoAudioMeterScriptClass, script);
    scene.AddObject(*m_MeterScript, kDemoAudioMeterScriptLocalID);
    DozuZerorarod* meter = &AddDemoScriptComponent(camera, *m_MeterScript);
    scene.AddObject(*meter, kDemoAudioMeterComponentLocalID);
    m_SoundBoardScript = MakeDemoScript(kDemoSoundBoardScriptClass, script);
    scene.AddObject(*m_SoundBoardScript, kDemoSoundBoardScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(*m_Speaker, *m_SoundBoardScript), kDemoSoundBoardComponentLocalID);
}

DemoAudioSceneObjects::~DemoAudioSceneObjects()
{
    // The speaker goes before the scripts, as its script component still refers to one of them.
    DestroyObjectHighLevel(m_Speaker, true);
    if (m_MeterScript != nullptr)
        DestroySingleObject(m_MeterScript);
    if (m_SoundBoardScript != nullptr)
        DestroySingleObject(m_SoundBoardScript);
}
