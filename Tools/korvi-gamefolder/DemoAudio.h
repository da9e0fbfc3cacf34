#pragma once
// The demo's sound: a clip of 0.5 s of a 440 Hz sine (48 kHz, 16-bit mono
// WAV bytes) in the resource file "sharedassets0.resource" beside the shared
// assets, decompressed on load and preloaded; a game object "Speaker" whose
// source plays it on awake, looping, at volume 0.5 panned to the left
// (-0.5), into the group "/Master/Music" of the mixer "DemoMixer", whose
// start snapshot has Music at -6 dB; and a listener on the camera's game
// object.
#include <cstdint>
#include <string>

class AudioClip;
class AudioMixer;
class AudioMixerGroup;
class AudioMixerSnapshot;
class GameObject;
class PreloadData;
class SerializedFileWriter;

extern const char* const kDemoSpeakerName;
extern const char* const kDemoAudioResourceFile;
const double kDemoToneFrequency = 440.0;
const int kDemoToneRate = 48000;
const float kDemoToneSeconds = 0.5f;
const float kDemoSpeakerVolume = 0.5f;
const float kDemoSpeakerPan = -0.5f;
const float kDemoEchoDelayMilliseconds = 250.0f;
const float kDemoMusicVolumeDb = -6.0f;

enum
{
    kDemoToneClipLocalID = 90,
    kDemoSpeakerGameObjectLocalID = 91,
    kDemoSpeakerTransformLocalID = 92,
    kDemoSpeakerSourceLocalID = 93,
    kDemoCameraListenerLocalID = 94,
    kDemoMixerLocalID = 95,
    kDemoMasterGroupLocalID = 96,
    kDemoMusicGroupLocalID = 97,
    kDemoSnapshotLocalID = 98,
    kDemoSpeakerEchoLocalID = 99,
    kDemoAudioMeterScriptLocalID = 100,
    kDemoAudioMeterComponentLocalID = 101,
    kDemoSoundBoardScriptLocalID = 3650,
    kDemoSoundBoardComponentLocalID = 3651
};

// The tone as WAV bytes.
std::string DemoToneWav();

// Writes the resource file beside the shared assets and adds the clip to
// them (and to their preload list). Destroys the clip with itself.
class DemoAudioSharedAssets
{
public:
    DemoAudioSharedAssets(SerializedFileWriter& shared, PreloadData& preload, const std::string& sharedAssetsPath);
    ~DemoAudioSharedAssets();
    DemoAudioSharedAssets(const DemoAudioSharedAssets&) = delete;
    DemoAudioSharedAssets& operator=(const DemoAudioSharedAssets&) = delete;
    bool IsValid() const { return m_Valid; }
    AudioClip* GetClip() const { return m_Clip; }
    AudioMixerGroup* GetMusicGroup() const { return m_Music; }

private:
    AudioClip* m_Clip;
    AudioMixer* m_Mixer;
    AudioMixerGroup* m_Master;
    AudioMixerGroup* m_Music;
    AudioMixerSnapshot* m_Snapshot;
    bool m_Valid;
};

// The speaker and the camera's listener in the scene.
class MonoScript;
struct FirstSceneScript;
const char* const kDemoAudioMeterScriptClass = "AudioMeter";
const char* const kDemoSoundBoardScriptClass = "SoundBoard";

class DemoAudioSceneObjects
{
public:
    // With a script assembly, the listener's camera also gets the
    // "AudioMeter" script filter (Demo/Scripts/AudioMeter.cs), and the
    // speaker its "SoundBoard" (Demo/Scripts/SoundBoard.cs), which plays a
    // clip it makes itself over the tone.
    DemoAudioSceneObjects(SerializedFileWriter& scene, int sharedIndex, const DemoAudioSharedAssets& assets, GameObject& camera,
                          const FirstSceneScript& script);
    ~DemoAudioSceneObjects();
    DemoAudioSceneObjects(const DemoAudioSceneObjects&) = delete;
    DemoAudioSceneObjects& operator=(const DemoAudioSceneObjects&) = delete;

private:
    GameObject* m_Speaker;
    MonoScript* m_MeterScript;
    MonoScript* m_SoundBoardScript;
};
