#pragma once
// One playing voice: the engine's wrapper around a kit channel. It keeps
// the values its source sets (volume, pitch, Doppler pitch, pause) and the
// kit parameters set before a kit channel exists (a channel of a sound that
// still loads), which are replayed when the kit channel arrives. The kit's
// end callback unbinds it from its sound and its source.
//
// A SoundChannel is a counted reference to an instance; an instance whose
// kit channel ended stays readable (not valid) until the last reference
// goes. Main thread only.
#include <memory>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/sound/SoundManager.h"

class AudioSource;

class SoundChannelInstance : public std::enable_shared_from_this<SoundChannelInstance>
{
public:
    SoundChannelInstance(SoundHandle::Instance* sound, bool paused);
    ~SoundChannelInstance();
    SoundChannelInstance(const SoundChannelInstance&) = delete;
    SoundChannelInstance& operator=(const SoundChannelInstance&) = delete;

    // Binds the kit channel (paused) and replays the buffered parameters,
    // volume, pitch and pause state.
    void SetFMODChannel(FMOD::Channel* channel);
    FMOD::Channel* GetFMODChannel() const { return m_FMODChannel; }
    // A kit channel exists or is awaited (the sound still loads).
    bool IsAlive() const { return m_FMODChannel != nullptr || m_Pending; }
    SoundHandle::Instance* GetSoundInstance() const { return m_SoundInstance; }

    // Stops the kit channel and unbinds from the sound and the source.
    void Stop();
    // The kit ended the channel (or it is being stopped).
    void OnEnded();

    AudioSource* GetOwner() const { return m_Owner; }
    void SetOwner(AudioSource* source) { m_Owner = source; }
    bool IsOneShot() const { return m_IsOneShot; }
    void SetOneShot(bool oneShot) { m_IsOneShot = oneShot; }
    void SetOneShotVolumeScale(float scale) { m_OneShotVolumeScale = scale; }
    float GetOneShotVolumeScale() const { return m_OneShotVolumeScale; }

    void SetSourceVolume(float volume) { m_SourceVolume = volume; }
    float GetSourceVolume() const { return m_SourceVolume; }
    void SetPitch(float pitch) { m_Pitch = pitch; }
    float GetPitch() const { return m_Pitch; }
    void SetDopplerPitch(float pitch) { m_DopplerPitch = pitch; }
    float GetDopplerPitch() const { return m_DopplerPitch; }
    void SetPaused(bool paused) { m_Paused = paused; }
    bool GetPaused() const { return m_Paused; }

    void UpdateVolume();
    void UpdatePitch();
    void UpdatePauseState();

    // Kit channel calls; buffered while no kit channel exists.
    FMOD_RESULT setChannelGroup(FMOD::ChannelGroup* group);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT setPriority(int priority);
    FMOD_RESULT set3DDopplerLevel(float level);
    FMOD_RESULT set3DMinMaxDistance(float minDistance, float maxDistance);
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity);
    FMOD_RESULT set3DPanLevel(float level);
    FMOD_RESULT set3DSpread(float angle);
    FMOD_RESULT setPan(float pan);
    FMOD_RESULT setMode(FMOD_MODE mode);
    FMOD_RESULT setFrequency(float frequency);
    FMOD_RESULT setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo);
    FMOD_RESULT getDelay(FMOD_DELAYTYPE type, unsigned int* hi, unsigned int* lo);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties);
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties);
    FMOD_RESULT get3DConeOrientation(FMOD_VECTOR* orientation);
    FMOD_RESULT set3DConeOrientation(FMOD_VECTOR* orientation);
    FMOD_RESULT set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume);
    FMOD_RESULT isPlaying(bool* playing);
    FMOD_RESULT isVirtual(bool* isVirtual);
    FMOD_RESULT getPosition(unsigned int* position, FMOD_TIMEUNIT unit);
    void SetLoop(bool loop);
    void SetPositionPCM(unsigned int frames);
    void SetPositionMS(unsigned int milliseconds);
    // The kit's position, or the one set before a kit channel exists.
    FMOD_RESULT GetPositionPCM(unsigned int* frames);
    FMOD_RESULT GetPositionMS(unsigned int* milliseconds);
    // Once per frame: a position the kit was not ready for is set again.
    void Update();
    // The channel's send level into the reverb (mB); the kit is called only
    // when it changes.
    FMOD_RESULT SetReverbRoom(int room);

    static FMOD_RESULT FMODChannelCallback(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void* data1, void* data2);

private:
    friend class SoundHandle::Instance;
    void ApplyBufferedParameters();
    void Unbind();

    SoundHandle m_Sound; // keeps the sound while the voice lives
    SoundHandle::Instance* m_SoundInstance;
    FMOD::Channel* m_FMODChannel;
    AudioSource* m_Owner;
    SoundUserDataGeneric m_UserData;
    float m_BaseFrequency;
    float m_SourceVolume;
    float m_Pitch;
    float m_DopplerPitch;
    float m_OneShotVolumeScale;
    bool m_Paused;
    bool m_IsOneShot;
    bool m_Pending;
    bool m_Stopped;
    bool m_RetryPosition = false;
    unsigned int m_RetryPositionPCM = 0;
    bool m_RetryPositionMS = false;
    unsigned int m_RetryPositionMilliseconds = 0;

    // What the kit channel was last given, so that a per-frame update that
    // hands over the same values makes no kit call for them.
    struct KitValues
    {
        bool valid = false;
        float volume = 0.0f, frequency = 0.0f, panLevel = 0.0f, spread = 0.0f, pan = 0.0f;
        bool hasVolume = false, hasFrequency = false, hasPanLevel = false, hasSpread = false, hasPan = false, hasRoom = false;
        int room = 0;
    } m_Kit;

    // Values set while no kit channel exists.
    struct ParameterBuffer
    {
        FMOD::ChannelGroup* group = nullptr;
        bool hasGroup = false, mute = false, hasMute = false, loop = false, hasLoop = false;
        int priority = 128;
        bool hasPriority = false;
        float dopplerLevel = 1.0f, minDistance = 1.0f, maxDistance = 500.0f, panLevel = 1.0f, spread = 0.0f, pan = 0.0f;
        bool hasDoppler = false, hasMinMax = false, hasPanLevel = false, hasSpread = false, hasPan = false;
        FMOD_VECTOR position = {0, 0, 0}, velocity = {0, 0, 0};
        bool has3D = false;
        unsigned int positionPCM = 0, positionMS = 0;
        bool hasPosition = false, hasPositionMS = false;
        bool hasReverb = false, hasConeOrientation = false, hasConeSettings = false;
        float coneInside = 360.0f, coneOutside = 360.0f, coneOutsideVolume = 1.0f;
    } m_Buffer;
    // Kept as last set, also once a kit channel exists: the queries start
    // from them.
    FMOD_REVERB_CHANNELPROPERTIES m_Reverb = {};
    FMOD_VECTOR m_ConeOrientation = {0.0f, 0.0f, 1.0f};
    // The DSP-clock delays (start, end, pause) as last set, and whether one
    // still waits for the kit channel; kept after the kit channel exists.
    struct StoredDelay
    {
        unsigned int hi = 0, lo = 0;
        bool marked = false;
    } m_Delays[3];
};

class SoundChannel
{
public:
    SoundChannel() { Count(1); }
    explicit SoundChannel(std::shared_ptr<SoundChannelInstance> instance) : m_Instance(std::move(instance)) { Count(1); }
    SoundChannel(const SoundChannel& other) : m_Instance(other.m_Instance) { Count(1); }
    SoundChannel& operator=(const SoundChannel& other) = default;
    ~SoundChannel() { Count(-1); }
    // A live voice (playing, paused or waiting for its sound).
    bool IsValid() const { return m_Instance != nullptr && m_Instance->IsAlive(); }
    bool IsNull() const { return m_Instance == nullptr; }
    // Main thread only (checked).
    SoundChannelInstance* operator->() const;
    SoundChannelInstance* Get() const { return m_Instance.get(); }
    void Release() { m_Instance.reset(); }
    bool operator==(const SoundChannel& o) const { return m_Instance == o.m_Instance; }
    bool operator!=(const SoundChannel& o) const { return m_Instance != o.m_Instance; }
    const std::shared_ptr<SoundChannelInstance>& Share() const { return m_Instance; }

private:
    static void Count(int delta) { SoundManager::s_ChannelCount.fetch_add(delta, std::memory_order_relaxed); }
    std::shared_ptr<SoundChannelInstance> m_Instance;
};
