#pragma once
// One playing voice: the engine's wrapper around a kit channel. It keeps
// the values its source sets (volume, pitch, Doppler pitch, pause) and the
// kit parameters set before a kit channel exists (a channel of a sound that
// still loads), which are replayed when the kit channel arrives.
//
// The sound layer owns the instances: one ends when its kit channel ends or
// is stopped, when it is stopped while it still waits for its sound, or
// when the sound it plays is destroyed. A SoundChannel is a weak reference
// that reads null from then on, so a source or a script holding one never
// reaches a freed voice. Main thread only.
#include <atomic>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Utilities/WeakPtr.h"

class AudioSource;
class SoundChannel;

class SoundChannelInstance
{
public:
    // Registers with the sound manager and the sound's channel list; the
    // sound layer deletes it (see the file comment).
    SoundChannelInstance(SoundHandle::Instance* sound, bool paused);
    SoundChannelInstance(const SoundChannelInstance&) = delete;
    SoundChannelInstance& operator=(const SoundChannelInstance&) = delete;

    // Binds the kit channel (paused) and replays the buffered parameters,
    // volume, pitch and pause state.
    void SetFMODChannel(FMOD::Channel* channel);
    FMOD::Channel* GetFMODChannel() const { return m_FMODChannel; }
    SoundHandle::Instance* GetSoundInstance() const { return m_SoundInstance; }

    // Ends the voice: the kit channel is stopped and the instance deleted,
    // as when the kit reports the end; every SoundChannel reads null after.
    void Stop();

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

    // Kit channel calls. Each value is kept; while no kit channel exists it
    // is marked and replayed, in one fixed order, when one is bound.
    FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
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
    FMOD_RESULT getCurrentSound(FMOD::Sound** sound);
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

    // Live records of channel weak references (an instance's own, or one a
    // SoundChannel still holds after the instance went).
    static std::atomic<int> s_SharedRecordCount;

private:
    friend class SoundHandle::Instance;
    friend class SoundManager;
    friend class SoundChannel;
    // Only the sound layer deletes an instance.
    ~SoundChannelInstance();
    void ApplyBufferedParameters();
    // What the kit's end report does: the source hears of it, a stream from
    // disk lets go of its clip, and the instance is deleted.
    void EndVoice();
    WeakPtr<SoundChannelInstance>::SharedData* GetWeakData() const { return m_WeakPtr; }

    SoundManager* m_Manager;
    SoundHandle m_Sound; // keeps the sound while the voice lives
    SoundHandle::Instance* m_SoundInstance;
    FMOD::Channel* m_FMODChannel;
    AudioSource* m_Owner;
    SoundUserDataGeneric m_UserData;
    WeakPtr<SoundChannelInstance>::SharedData* m_WeakPtr; // holds the instance's own reference
    float m_BaseFrequency;
    float m_SourceVolume;
    float m_Pitch;
    float m_DopplerPitch;
    float m_OneShotVolumeScale;
    bool m_Paused;
    bool m_IsOneShot;
    bool m_RetryPosition = false;
    unsigned int m_RetryPositionPCM = 0;
    bool m_RetryPositionMS = false;
    unsigned int m_RetryPositionMilliseconds = 0;

    // What the kit channel was last given, so that a per-frame update that
    // hands over the same values makes no kit call for them.
    template<class T>
    struct KitValue
    {
        T value{};
        bool known = false;
        bool Is(T v) const { return known && value == v; }
        // What the kit took; a call it refused leaves the value unknown.
        void Took(T v, FMOD_RESULT result)
        {
            value = v;
            known = result == FMOD_OK;
        }
    };
    struct KitValues
    {
        KitValue<float> volume, frequency, panLevel, spread, pan;
        KitValue<int> room;
    } m_Kit;
    // Hands the kit `value` through `call` unless it already has it.
    template<class T, class Call>
    static FMOD_RESULT SendIfChanged(KitValue<T>& kept, T value, Call call)
    {
        if (kept.Is(value))
            return FMOD_OK;
        const FMOD_RESULT result = call(value);
        kept.Took(value, result);
        return result;
    }

    // Every value set, as given, with a mark per value for the ones set
    // while no kit channel existed and a summary mark that one awaits
    // replay. The queries start from these values.
    struct ParameterBuffer
    {
        enum Parameter
        {
            kMute, kCallback, kLoop, kPositionPCM, kPositionMS, kChannelGroup, kPriority, kReverb, kDelayStart, kDelayEnd,
            kDelayPause, kPan, k3DAttributes, kConeOrientation, kConeSettings, kDopplerLevel, kMinMaxDistance, kPanLevel, kSpread,
            kParameterCount
        };
        bool mute = false;
        FMOD_CHANNEL_CALLBACK callback = nullptr;
        bool loop = false;
        unsigned int positionPCM = 0, positionMS = 0;
        FMOD::ChannelGroup* group = nullptr;
        int priority = 128;
        FMOD_REVERB_CHANNELPROPERTIES reverb = {};
        unsigned int delayHi[3] = {}, delayLo[3] = {};
        float pan = 0.0f;
        FMOD_VECTOR position = {0, 0, 0}, velocity = {0, 0, 0};
        FMOD_VECTOR coneOrientation = {0.0f, 0.0f, 1.0f};
        float coneInside = 360.0f, coneOutside = 360.0f, coneOutsideVolume = 1.0f;
        float dopplerLevel = 1.0f, minDistance = 1.0f, maxDistance = 500.0f, panLevel = 1.0f, spread = 0.0f;

        bool marked[kParameterCount] = {};
        bool anyMarked = false;

        // Marks the parameter when no kit channel is bound, clears its mark
        // when one is.
        void Mark(Parameter parameter, bool bound)
        {
            marked[parameter] = !bound;
            anyMarked = anyMarked || !bound;
        }
        // The marked parameters to the kit channel, in the enum's order.
        void Apply(FMOD::Channel* channel);
    } m_Buffer;
};

class SoundChannel
{
public:
    // A new instance on the sound (paused as asked), held weakly.
    static SoundChannel Create(const SoundHandle& sound, bool paused);

    SoundChannel() { Count(1); }
    explicit SoundChannel(SoundChannelInstance* instance) : m_Ptr(instance != nullptr ? instance->GetWeakData() : nullptr) { Count(1); }
    SoundChannel(const SoundChannel& other) : m_Ptr(other.m_Ptr) { Count(1); }
    SoundChannel& operator=(const SoundChannel& other) = default;
    ~SoundChannel() { Count(-1); }
    // A live voice (playing, paused or waiting for its sound).
    bool IsValid() const { return Get() != nullptr; }
    bool IsNull() const { return Get() == nullptr; }
    // Main thread only (checked).
    SoundChannelInstance* operator->() const;
    SoundChannelInstance* Get() const { return m_Ptr.Get(); }
    void Release() { m_Ptr.ForceRelease(); }
    bool operator==(const SoundChannel& o) const { return Get() == o.Get(); }
    bool operator!=(const SoundChannel& o) const { return Get() != o.Get(); }

private:
    static void Count(int delta) { SoundManager::s_ChannelCount.fetch_add(delta, std::memory_order_relaxed); }
    WeakPtr<SoundChannelInstance> m_Ptr;
};
