#include "Tools/korvi-gamefolder/DemoAudio.h"
#include <cmath>
#include <cstdio>
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

const char* const kDemoSpeakerName = "Speaker";
const char* const kDemoAudioResourceFile = "sharedassets0.resource";

namespace
{
    void Put(std::string& b, uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<char>(v >> (8 * i)));
    }
}

std::string DemoToneWav()
{
    const uint32_t frames = static_cast<uint32_t>(kDemoToneRate * kDemoToneSeconds);
    const uint32_t dataBytes = frames * 2;
    std::string b = "RIFF";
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
        Put(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 2);
    }
    return b;
}

DemoAudioSharedAssets::DemoAudioSharedAssets(SerializedFileWriter& shared, PreloadData& preload, const std::string& sharedAssetsPath)
    : m_Clip(static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault))), m_Valid(false)
{
    if (m_Clip == nullptr)
        return;
    const std::string wav = DemoToneWav();
    const size_t slash = sharedAssetsPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : sharedAssetsPath.substr(0, slash + 1);
    std::FILE* file = std::fopen((folder + kDemoAudioResourceFile).c_str(), "wb");
    m_Valid = file != nullptr && std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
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
    if (m_Clip != nullptr)
        DestroySingleObject(m_Clip);
}

DemoAudioSceneObjects::DemoAudioSceneObjects(SerializedFileWriter& scene, int sharedIndex, const DemoAudioSharedAssets& assets,
                                             GameObject& camera)
    : m_Speaker(&CreateGameObject(kDemoSpeakerName, "Transform", "AudioSource", nullptr))
{
    AudioSource& source = *m_Speaker->QueryComponent<AudioSource>();
    source.Reset();  // a 2D source
    if (AudioClip* clip = assets.GetClip())
    {
        scene.MapReference(clip->GetInstanceID(), sharedIndex, kDemoToneClipLocalID);
        source.SetAudioClip(clip);
    }
    source.SetPlayOnAwake(true);
    source.SetLoop(true);
    source.SetVolume(kDemoSpeakerVolume);
    source.SetStereoPan(kDemoSpeakerPan);
    scene.AddObject(*m_Speaker, kDemoSpeakerGameObjectLocalID);
    scene.AddObject(m_Speaker->GetComponentTransform(), kDemoSpeakerTransformLocalID);
    scene.AddObject(source, kDemoSpeakerSourceLocalID);
    AddComponent(camera, "AudioListener");
    if (AudioListener* listener = camera.QueryComponent<AudioListener>())
        scene.AddObject(*listener, kDemoCameraListenerLocalID);
}

DemoAudioSceneObjects::~DemoAudioSceneObjects()
{
    DestroyObjectHighLevel(m_Speaker, true);
}
